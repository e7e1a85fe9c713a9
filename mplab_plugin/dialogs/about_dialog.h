// The About dialog (versions of the plug-in, the library and the connected
// programmer) and the Details dialog it opens (the programmer's settings).
#pragma once
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "version_info.h"

class QLabel;
class QPushButton;

namespace kivplugin {

class ColorLabel;

struct AboutCalls {
    int (*readDllVersion)(char*) = nullptr;
    void (*getAboutInfo)(int, char*, uint32_t) = nullptr;
    void (*getInternalStrings)(const char**, uint32_t*) = nullptr;
};

inline constexpr const char* kCheckConnection = "check connection";

class AboutDialog : public QDialog {
public:
    // connected: whether the caller's connection attempt succeeded.
    AboutDialog(const AboutCalls& calls, bool connected, const std::string& pluginVersion, QWidget* parent = nullptr);
    void ShowDetails();

private:
    AboutCalls calls_;
};

class DetailsDialog : public QDialog {
public:
    explicit DetailsDialog(const AboutCalls& calls, QWidget* parent = nullptr);
};

}  // namespace kivplugin
