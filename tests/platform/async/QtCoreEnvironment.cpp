/*
 * Gives the whole test program one QCoreApplication through a gtest global environment.
 */
#include <QCoreApplication>

#include "QtEnvironment.h"

[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment<QCoreApplication>);
