/*
 * Builds the about box: icon, text and OK button in one row, aligned at the top. The widgets are
 * children of the dialog, which deletes them with itself.
 */
#include "app/qt/about_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/ui_texts.h"

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));
    auto* text = new QLabel(QString::fromUtf8(kAboutText), this);
    // Otherwise QLabel guesses the format and might take part of the text for markup.
    text->setTextFormat(Qt::PlainText);
    auto* ok = new QPushButton(QString::fromUtf8(kAboutOk), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addWidget(text, 1, Qt::AlignTop);
    layout->addWidget(ok, 0, Qt::AlignTop);
}
