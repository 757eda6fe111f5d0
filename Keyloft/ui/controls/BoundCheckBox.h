#pragma once

#include <QCheckBox>
#include <QSignalBlocker>

namespace keyloft {

// A check box that follows a bool property of a model both ways: it shows the property, sets it
// when toggled, and follows the model's change signal without echoing it back. `toggled`, not
// `clicked`: the keyboard and assistive technology change it too.
class BoundCheckBox {
public:
    template <class Model, class Getter, class Setter, class Signal>
    static QCheckBox* make(const QString& text, Model& model, Getter get, Setter set, Signal changed, QWidget* parent)
    {
        auto* box = new QCheckBox(text, parent);
        box->setChecked((model.*get)());
        QObject::connect(box, &QCheckBox::toggled, parent, [&model, set](bool on) { (model.*set)(on); });
        QObject::connect(&model, changed, box, [box, &model, get] {
            const QSignalBlocker blocker(box);
            box->setChecked((model.*get)());
        });
        return box;
    }
};

} // namespace keyloft
