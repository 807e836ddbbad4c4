#pragma once

#include <QString>

class QWidget;

namespace quorvel {

// `text` as a tool tip that shows it as it is: a tool tip is read as markup
// when it looks like markup, and a file's or a user's name may (a name of
// "<img src=…>" would show a picture). Escaped inside a paragraph that is
// markup for sure, kept as it is written, spaces and line breaks alike. A
// text too long for one line is broken into lines that fit on the screen of
// `over`, the widget the tip shows over (the primary screen when not given),
// anywhere if it must: a file name often has no space to wrap at.
QString plainToolTip(const QString& text, const QWidget* over = nullptr);

}  // namespace quorvel
