#pragma once

namespace keyloft::ComboAccessibility {

// Makes our combo boxes (ChoicePicker, GroupPicker) tell assistive technology their label as
// their name and the current choice as their value. Qt on Linux gives a combo box's current text
// as its name, so a screen reader would announce "5 minutes" instead of "Lock after".
// Safe to call any number of times.
void install();

} // namespace keyloft::ComboAccessibility
