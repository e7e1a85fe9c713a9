// A workspace as the IDE would hold it after a session with the plug-in:
// the settings streams written with the library's own blob for a device and
// a port.
#pragma once
#include <string>

namespace kivide {

// Loads `library`, selects `device`, sets COM `port` (and the preference
// word when `preferences` is not negative), and writes the library's
// settings blob into the workspace `folder`. False with `error`.
bool SeedWorkspace(const std::string& folder, const std::string& library, const std::string& device, int port,
                   std::string* error, int preferences = -1);

// The two streams written directly (a blob of the caller's choosing).
bool WriteSettingsStreams(const std::string& folder, const std::string& blob, std::string* error,
                          bool withSettings = true);

}  // namespace kivide
