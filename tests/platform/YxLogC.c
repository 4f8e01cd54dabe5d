/* The console function's header compiles as C, and a C output function can be installed. */
#include <tamsel/trace/YxLog.h>

#include <string.h>

static char gSeen[256];
static uint32_t gSeenLength;

static void keepInC(const char *bytes, uint32_t length, bool banner) {
  (void)banner;
  gSeenLength = length < sizeof gSeen - 1 ? length : (uint32_t)(sizeof gSeen - 1);
  memcpy(gSeen, bytes, gSeenLength);
  gSeen[gSeenLength] = '\0';
}

/* Logs through a C output function and restores the one before; the text seen, or NULL. */
const char *tamselYxLogFromC(int value) {
  YxLogOutputFunction previous = YxLogSetOutputFunction(keepInC);
  gSeenLength = 0;
  YxLog("from C %d %s", value, "text");
  YxLogSetOutputFunction(previous);
  return gSeenLength > 0 ? gSeen : NULL;
}
