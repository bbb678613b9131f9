#pragma once
// Small helpers the windows share for building their controls.
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>

#include "app/console_input.h"

namespace qel::ui {

// A control with the object name tests and the next developer find it by.
template <typename W> W* named(W* widget, const char* objectName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// A label that names its field (clicking the label focuses the field).
inline QLabel* labelFor(const QString& text, QWidget* field)
{
    auto* label = new QLabel(text);
    label->setBuddy(field);
    return label;
}

inline QPushButton* button(const char* objectName, const QString& caption)
{
    return named(new QPushButton(caption), objectName);
}

// A single-line field sized for `sample` in its own font, so that it scales with it:
// exactly that wide, or at least that wide and growing with the window.
enum class Width { Fixed, AtLeast };
inline QLineEdit* field(const char* objectName, const QString& sample, Width width = Width::Fixed)
{
    auto* edit = named(new QLineEdit, objectName);
    const QFontMetrics fm(edit->font());
    const int w = fm.horizontalAdvance(sample) + 2 * fm.horizontalAdvance(QLatin1Char(' ')) + 10;
    if (width == Width::Fixed)
        edit->setFixedWidth(w);
    else
        edit->setMinimumWidth(w);
    return edit;
}

// A field the server writes and the operator only reads.
inline QLineEdit* outputField(const char* objectName, const QString& sample)
{
    QLineEdit* edit = field(objectName, sample);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignRight);
    edit->setFocusPolicy(Qt::ClickFocus);  // out of the tab order
    return edit;
}

// A field as the server reads it: its text, and its name for a refusal.
inline TypedField typed(const QLineEdit* edit)
{
    return {edit->objectName().toStdString(), edit->text().toStdString()};
}

// Sets a text only when it changed, so that a selection in the field survives.
inline void show(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace qel::ui
