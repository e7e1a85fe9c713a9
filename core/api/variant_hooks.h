// What a variant of the library changes in the shared exports. A variant's
// layer stands above api (kivdll, in the KivDll build): it includes api and
// installs its hooks as the library loads; api never includes it and calls
// only what was installed. A hook left empty keeps the shared behaviour, so
// the KivGui build, which has no variant layer, installs nothing.
#pragma once

namespace kiv {

struct VariantHooks {
    // KivStartApplication, at its entry (before anything else, so also when
    // the start fails).
    void (*onStartApplication)() = nullptr;
    // KivDoAction's read action (3), in place of the plain read operation,
    // with the caller's last argument.
    void (*readAction)(const char* path) = nullptr;
    // KivInitCom, when the port (0-based) did not open, before the last-error
    // text is set.
    void (*onPortOpenFailure)(int port) = nullptr;
    // ResetLibrary: the variant's own state, after the export files' state.
    void (*reset)() = nullptr;
};

// Replaces the hooks in force; called once, as the variant's layer loads.
void InstallVariantHooks(const VariantHooks& hooks);
// The hooks in force (all empty until a variant installs its own).
const VariantHooks& Variant();

}  // namespace kiv
