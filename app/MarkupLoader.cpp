/*
 * Builds widget trees from Qt Designer markup at run time and then fills bound widgets from a data
 * context. PageUiLoader steps into QUiLoader's widget creation: the listed Controls class names
 * build the project's own controls, "Lumivex::" names are looked up in the shared
 * XamlMetaDataProvider, and everything else goes to QUiLoader's own factory. ApplyBindings runs on
 * a tree LoadComponent already produced. It reads the dynamic properties "dataType", "binding" and
 * "converter", resolves values through the same type information, and writes text or a brush into
 * each bound widget.
 */
#include "app/MarkupLoader.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QUiLoader>

#include "app/XamlMetaDataProvider.h"
#include "model/ValueConverters.h"
#include "platform/controls/Controls.h"
#include "platform/d3d11/ComBase.h"

namespace Lumivex {

namespace {

class PageUiLoader final : public QUiLoader {
 public:
  // A widget of our own gets the markup's object name here, so lookups by name find it as they
  // find built-in widgets.
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* made = CreateOwn(className, parent);
    if (!made) return QUiLoader::createWidget(className, parent, name);
    made->setObjectName(name);
    return made;
  }

 private:
  static QWidget* CreateOwn(const QString& className, QWidget* parent) {
    if (className == QLatin1String("Controls::Slider")) return new Controls::Slider(parent);
    if (className == QLatin1String("Controls::ToggleSwitch")) return new Controls::ToggleSwitch(parent);
    if (className == QLatin1String("Controls::Shape")) return new Controls::Shape(parent);
    if (className == QLatin1String("Controls::OverlayPanel")) return new Controls::OverlayPanel(parent);
    if (className == QLatin1String("Controls::ListComboBox")) return new Controls::ListComboBox(parent);
    if (className == QLatin1String("Controls::FlyoutButton")) return new Controls::FlyoutButton(parent);
    if (className == QLatin1String("Controls::ProgressBar")) return new Controls::ProgressBar(parent);
    if (className.startsWith(QLatin1String("Lumivex::"))) {
      // "::" becomes "." for the type lookup, so "Lumivex::HdrPanel" is looked up as
      // L"Lumivex.HdrPanel". The instance is used only when it holds exactly a QWidget*.
      const auto type = MarkupTypeInformation().GetXamlType(QString(className).replace("::", ".").toStdWString());
      if (!type || !type->IsConstructible()) return nullptr;
      const std::any made = type->ActivateInstance();
      if (auto* const* widget = std::any_cast<QWidget*>(&made)) {
        (*widget)->setParent(parent);
        return *widget;
      }
    }
    return nullptr;
  }
};

// Only wstring, float and uint32_t values have text. Any other type, or an empty value, gives
// empty text, which is how a missing context clears the widgets.
QString TextOf(const std::any& value) {
  if (const auto* s = std::any_cast<std::wstring>(&value)) return QString::fromStdWString(*s);
  if (const auto* f = std::any_cast<float>(&value)) return QString::number(*f);
  if (const auto* u = std::any_cast<uint32_t>(&value)) return QString::number(*u);
  return {};
}

}  // namespace

const XamlMetaDataProvider& MarkupTypeInformation() {
  // A function-local static: built once on its first use and shared by loading and binding.
  static const XamlMetaDataProvider provider;
  return provider;
}

QWidget* LoadComponent(QWidget* parent, const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) {
    throw HResultError(MakeHResult(0x80070002u), "markup not found: " + file.string());
  }
  PageUiLoader loader;
  QWidget* root = loader.load(&in, parent);
  if (!root) throw HResultError(E_FAIL, "markup cannot be loaded: " + loader.errorString().toStdString());
  return root;
}

void ApplyBindings(QWidget* root, const std::any& context) {
  const XamlMetaDataProvider& types = MarkupTypeInformation();
  // Only the root's dataType is read. A binding "Count" under a root dataType "T" is looked up as
  // the member "T.Count".
  const std::wstring dataType = root->property("dataType").toString().toStdWString();
  QList<QWidget*> bound = root->findChildren<QWidget*>();
  // findChildren leaves out the root itself, so the root is added first to have its own binding
  // applied too.
  bound.prepend(root);
  for (QWidget* widget : bound) {
    const QVariant binding = widget->property("binding");
    if (!binding.isValid()) continue;
    std::any value;
    if (context.has_value()) {
      const std::wstring path = binding.toString().toStdWString();
      if (path.empty()) {
        value = context;
      } else if (auto member = types.GetMemberByLongName(dataType + L"." + path)) {
        value = member->GetValue(context);
      }
    }
    const QString converterName = widget->property("converter").toString();
    if (context.has_value() && !converterName.isEmpty()) {
      const auto type = types.GetXamlType(converterName.toStdWString());
      if (type && type->IsConstructible()) {
        // The converter type must activate as a shared_ptr<IValueConverter>; anything else throws
        // std::bad_any_cast out of ApplyBindings.
        const auto converter = std::any_cast<std::shared_ptr<IValueConverter>>(type->ActivateInstance());
        value = converter->Convert(value, {}, {}, {});
      }
    }
    if (auto* shape = qobject_cast<Controls::Shape*>(widget)) {
      // A Shape whose value is not a SolidColorBrush pointer gets a null fill. Shapes are tested
      // first, then QPlainTextEdit, then QLabel.
      const auto* brush = std::any_cast<std::shared_ptr<Markup::SolidColorBrush>>(&value);
      shape->setFill(brush ? *brush : nullptr);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
      text->setPlainText(TextOf(value));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(TextOf(value));
    }
  }
}

}  // namespace Lumivex
