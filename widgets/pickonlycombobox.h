#pragma once

#include <QComboBox>

// A drop-down list whose value changes only when the user picks an entry from the open list.
// While it is closed, the wheel and typed keys pass it by; only the keys that open it are taken.
class PickOnlyComboBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};
