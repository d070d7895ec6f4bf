// Loads page markup (Qt Designer .ui files) at run time. Controls of the
// markup layer are made by their class names; the application's own types
// ("Lumivex::HdrPanel") through its markup type information. Flyouts of
// buttons with a data context show it through their bindings.
#pragma once

#include <QWidget>
#include <any>
#include <filesystem>

namespace Lumivex {

class XamlMetaDataProvider;

// The process's markup type information.
const XamlMetaDataProvider& MarkupTypeInformation();

// Loads `file` as a child of `parent` and returns its root. Raises
// HResultError when the file cannot be read or is not markup.
QWidget* LoadComponent(QWidget* parent, const std::filesystem::path& file);

// Writes `context` into the bound children of `root`. A bound child carries
// the dynamic property "binding" (a member name of the type named by the
// root's "dataType" property; empty: the context itself) and may carry
// "converter" (the type name of a value converter). Text widgets get the
// value's text, shapes the converted brush. A null context empties them.
void ApplyBindings(QWidget* root, const std::any& context);

}  // namespace Lumivex
