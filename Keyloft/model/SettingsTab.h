#pragma once

namespace keyloft {

// The tabs of the settings window.
enum class SettingsTab { general, security, updates, about };

} // namespace keyloft
