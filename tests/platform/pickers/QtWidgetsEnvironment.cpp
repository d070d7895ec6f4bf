// The dialogs need a widget application.
#include <QApplication>

#include "../async/QtEnvironment.h"

[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);
