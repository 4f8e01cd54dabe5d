// Between the fake's recorder and its variant unit: the class object that a variant registers.
#ifndef TAMSEL_TESTS_FAKES_HALVANEFAKECLASS_H
#define TAMSEL_TESTS_FAKES_HALVANEFAKECLASS_H

#include <tamsel/reporting/Halvane.h>

namespace tamsel::testing {

// The fake's class; without the bundle version its info dictionary has no "ZqBundleVersion".
HalvaneClassRef makeFakeHalvaneClass(bool withBundleVersion);

}  // namespace tamsel::testing

#endif
