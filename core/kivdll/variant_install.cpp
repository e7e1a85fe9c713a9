// The KivDll build's differences in the shared exports, given to api as its
// variant hooks when the library loads: api never includes this layer.
#include "api/variant_hooks.h"
#include "kivdll/kivdll_build.h"

namespace kiv {
namespace {

[[maybe_unused]] const bool installed = [] {
    VariantHooks hooks;
    hooks.onStartApplication = MarkLibraryStarted;
    hooks.readAction = RunReadToFile;
    hooks.onPortOpenFailure = ShowPortOpenFailure;
    hooks.reset = ResetLibraryStartedForTest;
    InstallVariantHooks(hooks);
    return true;
}();

}  // namespace
}  // namespace kiv
