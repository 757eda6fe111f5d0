#pragma once

#include <QByteArray>
#include <QString>

#include "TestSupport.h"

// A throw-away XDG config directory for one test: XDG_CONFIG_HOME (and, for
// system-wide entries, XDG_CONFIG_DIRS) point into a fresh temporary folder
// until the object goes away.
class XdgSandbox {
public:
    XdgSandbox();
    ~XdgSandbox();
    XdgSandbox(const XdgSandbox&) = delete;
    XdgSandbox& operator=(const XdgSandbox&) = delete;

    const testsupport::TempDir& dir() const { return dir_; }
    QString configHome() const;
    QString systemConfigDir() const;
    QString iniPath() const;
    QString autostartEntry() const;

private:
    testsupport::TempDir dir_;
    QByteArray savedConfigHome_;
    QByteArray savedConfigDirs_;
};
