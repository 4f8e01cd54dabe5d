// Sanitizer settings of the Halvane test program.

// OpenSSL 3 (under libcurl) keeps per-thread state of the upload thread that it frees only at its
// own exit handling, after the leak check has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

// The fork tests start threads in a child of a threaded parent, which the service supports and
// ThreadSanitizer refuses by default.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
