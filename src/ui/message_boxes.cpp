/*
 * Implements the MessageBoxes interface with QMessageBox. Each OK box is opened without an owner
 * window, returns at once and deletes itself once closed. informationThen also runs a callback
 * when the box closes. question runs a local box through exec and returns the operator's answer.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>

namespace qel {

namespace {

QString text(std::string_view s)
{
    // A string_view need not be null-terminated, so the size is passed explicitly.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A box without an owner window that deletes itself once closed.
QMessageBox* openOkBox(std::string_view caption, std::string_view message)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, text(caption), text(message), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

}  // namespace

void WidgetBoxes::information(std::string_view caption, std::string_view message)
{
    openOkBox(caption, message);
}

void WidgetBoxes::informationThen(std::string_view caption, std::string_view message, std::function<void()> then)
{
    QMessageBox* box = openOkBox(caption, message);
    // The box is the connection's context, so the connection ends when the box deletes itself.
    // then runs whatever way the box was closed.
    QObject::connect(box, &QDialog::finished, box, [then = std::move(then)] { then(); });
}

bool WidgetBoxes::question(std::string_view caption, std::string_view message)
{
    QMessageBox box(QMessageBox::NoIcon, text(caption), text(message), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Yes is the default button; any other result, including closing the box, returns false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace qel
