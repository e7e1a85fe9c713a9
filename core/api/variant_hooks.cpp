#include "api/variant_hooks.h"

namespace kiv {
namespace {

// Constant-initialised, so a variant may install its hooks from a static
// initialiser of its own, whatever the order of initialisation.
constinit VariantHooks installed{};

}  // namespace

void InstallVariantHooks(const VariantHooks& hooks) { installed = hooks; }

const VariantHooks& Variant() { return installed; }

}  // namespace kiv
