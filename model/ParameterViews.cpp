#include "model/ParameterViews.h"

#include <utility>

namespace Lumivex {

namespace {

// Identity rule of the reference properties: the object already held is kept
// as it is; otherwise the new one is held and the previous one released.
template <class T>
void Replace(std::shared_ptr<T>& field, std::shared_ptr<T> value) {
  if (field == value) return;
  field = std::move(value);
}

}  // namespace

void ParameterView_Output::SelectedColorMap(std::shared_ptr<ColorMap> value) {
  Replace(selectedColorMap, std::move(value));
}

void ParametersView::Output(std::shared_ptr<ParameterView_Output> value) { Replace(output, std::move(value)); }

void ParametersView::Glare(std::shared_ptr<ParameterView_Glare> value) { Replace(glare, std::move(value)); }

void ParametersView::Blob(std::shared_ptr<ParameterView_Blob> value) { Replace(blob, std::move(value)); }

void ParametersView::Mantiuk06(std::shared_ptr<ParameterView_Mantiuk06> value) { Replace(mantiuk06, std::move(value)); }

}  // namespace Lumivex
