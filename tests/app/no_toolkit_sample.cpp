// A page that names its toolkit: the check must refuse it.
#include <QLabel>

void Show(QLabel* label) { label->setText("x"); }
