// What makes one variant of the fake plugin: which key symbols it defines, whether it registers
// its class (and with which interface version), whether its bundle info has a version. Chosen by
// compile definitions:
//   TAMSEL_FAKE_HALVANE_OMIT_<key symbol>   leave that key symbol out
//   TAMSEL_FAKE_HALVANE_OMIT_CLASS          register no class
//   TAMSEL_FAKE_HALVANE_OMIT_BUNDLE_VERSION no "ZqBundleVersion"
//   TAMSEL_FAKE_HALVANE_INTERFACE_VERSION   register with this interface version
#include "fakes/HalvaneFakeClass.h"

#ifndef TAMSEL_FAKE_HALVANE_INTERFACE_VERSION
#define TAMSEL_FAKE_HALVANE_INTERFACE_VERSION ::tamsel::kHalvaneInterfaceVersion
#endif

#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneSessionInfoClientType
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoClientType, "kHalvaneSessionInfoClientType");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneSessionInfoClientVersion
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoClientVersion, "kHalvaneSessionInfoClientVersion");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneSessionInfoSessionID
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoSessionID, "kHalvaneSessionInfoSessionID");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneSessionInfoBatchEvent
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoBatchEvent, "kHalvaneSessionInfoBatchEvent");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneSessionInfoRequireUserInfo
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoRequireUserInfo, "kHalvaneSessionInfoRequireUserInfo");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneBackendUploadServer
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneBackendUploadServer, "kHalvaneBackendUploadServer");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneUserInfoClientName
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneUserInfoClientName, "kHalvaneUserInfoClientName");
#endif
#ifndef TAMSEL_FAKE_HALVANE_OMIT_kHalvaneUserInfoServiceName
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneUserInfoServiceName, "kHalvaneUserInfoServiceName");
#endif

#ifndef TAMSEL_FAKE_HALVANE_OMIT_CLASS
namespace {
#ifdef TAMSEL_FAKE_HALVANE_OMIT_BUNDLE_VERSION
constexpr bool kWithBundleVersion = false;
#else
constexpr bool kWithBundleVersion = true;
#endif
[[maybe_unused]] const bool registered = tamsel::HalvaneRegisterClass(tamsel::kHalvaneClassName, TAMSEL_FAKE_HALVANE_INTERFACE_VERSION,
                                                     tamsel::testing::makeFakeHalvaneClass(kWithBundleVersion));
}  // namespace
#endif
