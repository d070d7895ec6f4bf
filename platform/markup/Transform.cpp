/*
 * Turns a translate transform into the equivalent Qt translation matrix.
 */
#include "platform/markup/Transform.h"

#include <QTransform>

namespace Markup {

QTransform TranslateTransform::ToQTransform() const { return QTransform::fromTranslate(x_, y_); }

}  // namespace Markup
