/* The bridge's header as a C client sees it. */
#include <tamsel/trace/KxFenwar.h>

#include <stddef.h>

/* Whether any bridge function called from C answered true. */
bool fenwarAnyAnswerFromC(void) {
  int value = 0;
  return KxFenwarShouldLog(NULL) || KxFenwarLog(NULL, "category", "source", "message") ||
         KxFenwarNoteCheckpoint(NULL, "category", "message") ||
         KxFenwarAddCallMetric_Int(NULL, "category", "name", 1) ||
         KxFenwarAddCallMetric_Double(NULL, "category", "name", 1.0) ||
         KxFenwarAddLogFile(&value, &value, &value, &value) || KxFenwarPerformSnapshot() ||
         KxFenwarAction(&value, &value, 1) || KxFenwarBegin(&value, (int8_t)-1) || KxFenwarEnd(&value);
}
