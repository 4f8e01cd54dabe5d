// OpenSSL 3 (under libcurl) keeps per-thread state of the upload thread that it frees only at its
// own exit handling, after the leak check has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
