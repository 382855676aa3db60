#pragma once

class QWidget;

namespace tandrel {

// Puts the Tab chain of the controls inside `root` in the order its layouts place them: top to
// bottom down a column, left to right along a row, into nested layouts where they stand. Controls
// added later go to the chain's end until this runs again. Controls outside any layout keep their
// places. Main thread only.
void orderTabChainByLayout(QWidget* root);

} // namespace tandrel
