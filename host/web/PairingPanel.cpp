// SPDX-License-Identifier: GPL-3.0-or-later
#include "PairingPanel.h"

#include "QrCodeImage.h"
#include "WebViewerServer.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows a server's pairing URL as a QR code, as text and through a copy button, all taken from the
// data of the address menu's current item. When the server's URLs change, refresh fills the menu
// again and then calls showSelected; when the user picks another address, showSelected runs
// directly.
constexpr int kModulePixels = 4;

// Selectable text without a frame, wrapped anywhere, as tall as its lines
// at its width.
class WrappedText final : public QPlainTextEdit {
public:
    explicit WrappedText(QWidget* parent) : QPlainTextEdit(parent)
    {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        connect(this, &QPlainTextEdit::textChanged, this, &WrappedText::fitHeight);
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }

private:
    // The height follows from the width and the text alone, so the resize that setFixedHeight
    // causes arrives at the same height and the chain ends.
    void fitHeight()
    {
        // A little narrower than the viewport: the cursor's width is kept free.
        const int width = std::max(1, viewport()->width() - 4);
        // The rectangle's great height is only a bound that no text reaches. An empty text is
        // measured as one space, which keeps the widget one line tall.
        const QRect lines = fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWrapAnywhere,
                                                       toPlainText().isEmpty() ? QStringLiteral(" ") : toPlainText());
        setFixedHeight(lines.height() + 4);
    }
};

} // namespace

PairingPanel::PairingPanel(QWidget* parent)
    : QWidget(parent),
      addresses(new QComboBox(this)),
      code(new QLabel(this)),
      heading(new QLabel(tr("Any tablet's browser: scan to pair"), this)),
      url(new WrappedText(this)),
      copy(new QPushButton(tr("Copy URL"), this)),
      fingerprint(new WrappedText(this))
{
    heading->setWordWrap(true);
    copy->setToolTip(tr("Copy the pairing URL, to send it to the tablet"));
    // The URL is read at the click, so the copy matches the address and token shown at that time.
    connect(copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(addresses->currentData().toString());
    });
    code->setAlignment(Qt::AlignCenter);
    addresses->setToolTip(tr("The address the tablet reaches this computer at"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heading);
    layout->addWidget(addresses);
    layout->addWidget(code);
    layout->addWidget(url);
    layout->addWidget(copy);
    layout->addWidget(fingerprint);
    connect(addresses, &QComboBox::currentIndexChanged, this, &PairingPanel::showSelected);
}

void PairingPanel::setServer(WebViewerServer* server)
{
    // Set before refresh, which uses m_server without testing it.
    m_server = server;
    connect(server, &WebViewerServer::pairingUrlsChanged, this, &PairingPanel::refresh);
    refresh();
}

void PairingPanel::showUnavailable(const QString& reason)
{
    // Clearing a filled menu runs showSelected, which writes the text and the code, so the menu is
    // emptied first and the reason is written last.
    addresses->clear();
    code->clear();
    copy->setEnabled(false);
    url->setPlainText(tr("No page for browsers: %1").arg(reason));
}

void PairingPanel::refresh()
{
    if (m_server->certificate())
        fingerprint->setPlainText(tr("Public key SHA-256: %1").arg(m_server->certificate()->fingerprint()));
    // The chosen address stays chosen when the token changes.
    const QString chosen = addresses->currentText();
    // Clearing and filling the menu would each change the current index and draw codes for passing
    // choices. With the signals held back, showSelected is called once at the end.
    const QSignalBlocker quiet(addresses);
    addresses->clear();
    // The menu shows just the host and keeps the full URL as the item's data. The earlier choice
    // can thus be found by host although its URL has changed.
    for (const QString& text : m_server->pairingUrls()) addresses->addItem(QUrl(text).host(), text);
    const int index = addresses->findText(chosen);
    addresses->setCurrentIndex(index >= 0 ? index : 0);
    showSelected();
}

void PairingPanel::showSelected()
{
    const QString text = addresses->currentData().toString();
    url->setPlainText(text);
    code->setPixmap(QPixmap::fromImage(QrCodeImage(text, kModulePixels)));
}
