/*
 * Shows a non-modal Qt message box and records it in one function-local pointer, so ShowAsync can
 * throw while an earlier box is still visible. Each box deletes itself on close, which clears that
 * pointer.
 */
#include "platform/ui/MessageDialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "platform/d3d11/ComBase.h"

namespace ui {
namespace {

// The one open box; QPointer clears itself when the box is deleted on close.
QPointer<QMessageBox>& OpenBox() {
  static QPointer<QMessageBox> box;
  return box;
}

}  // namespace

MessageDialog::MessageDialog(std::wstring content, std::wstring title, QWidget* owner)
    : content(std::move(content)), title(std::move(title)), owner(owner ? owner->window() : nullptr) {}

void MessageDialog::ShowAsync() {
  if (IsAnyOpen()) throw HResultError(E_ACCESSDENIED, "another message dialog is open");
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdWString(title), QString::fromStdWString(content),
                              QMessageBox::Close, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  OpenBox() = box;
  box->show();
}

// A box that is hidden but not yet deleted counts as closed.
bool MessageDialog::IsAnyOpen() { return !OpenBox().isNull() && OpenBox()->isVisible(); }

}  // namespace ui
