#pragma once

class QAbstractButton;

// Makes Enter and keypad Enter press `button` while it has keyboard focus, as Space does. Qt does
// this by itself only for buttons in dialogs.
void clickOnEnter(QAbstractButton* button);
