#pragma once

#include <QString>

namespace quorvel {

// `text` as a tool tip that shows it as it is: a tool tip is read as markup
// when it looks like markup, and a file's or a user's name may (a name of
// "<img src=…>" would show a picture). Escaped inside a paragraph that is
// markup for sure, kept on one line as a label shows it.
QString plainToolTip(const QString& text);

}  // namespace quorvel
