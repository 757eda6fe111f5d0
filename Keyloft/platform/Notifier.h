#pragma once

#include <QString>

namespace keyloft {

// Desktop notifications, shown at once with the default sound. Delivery is best effort:
// a notification that cannot be shown is dropped silently.
class Notifier {
public:
    virtual ~Notifier() = default;
    // A later notification with the same identifier replaces an earlier one.
    virtual void notify(const QString& identifier, const QString& title, const QString& body) = 0;
};

} // namespace keyloft
