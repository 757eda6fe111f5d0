#pragma once

#include <QWidget>

namespace keyloft {

// The settings window's About tab: icon, name, version, a description, the maker's and the
// product's pages, and a one-line notice. Its texts come from the build (AppInfo.h).
class AboutSettings : public QWidget {
    Q_OBJECT

public:
    explicit AboutSettings(QWidget* parent = nullptr);
};

} // namespace keyloft
