/*
 * Converts markup colours and solid colour brushes to Qt; QColor takes alpha last.
 */
#include "platform/markup/Brush.h"

#include <QBrush>
#include <QColor>

namespace Markup {

QColor ToQColor(Color color) { return QColor(color.R, color.G, color.B, color.A); }

QBrush SolidColorBrush::ToQBrush() const { return QBrush(ToQColor(color_)); }

}  // namespace Markup
