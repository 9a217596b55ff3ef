#pragma once

#include <QScrollArea>

// A frameless scroll area that asks for the natural size of its contents (a plain QScrollArea asks
// for at most 36 by 24 lines of text) and can be made as small as its scroll bars. The contents
// are never squeezed below their natural size: scroll bars appear instead. Whatever takes keyboard
// focus inside is scrolled into view.
class ContentScrollArea : public QScrollArea {
    Q_OBJECT
  public:
    explicit ContentScrollArea(QWidget* parent = nullptr);
    // Takes `contents`, which then fills the area when the area is larger.
    void setContents(QWidget* contents);
    QSize sizeHint() const override;

  private:
    void focusChanged(QWidget* now);
};
