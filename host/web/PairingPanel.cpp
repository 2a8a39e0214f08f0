#include "PairingPanel.h"

#include "QrCodeImage.h"
#include "WebViewerServer.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kModulePixels = 4;

} // namespace

PairingPanel::PairingPanel(QWidget* parent)
    : QWidget(parent),
      addresses(new QComboBox(this)),
      code(new QLabel(this)),
      url(new QLabel(this)),
      fingerprint(new QLabel(this))
{
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url->setWordWrap(true);
    url->setTextFormat(Qt::PlainText);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fingerprint->setWordWrap(true);
    fingerprint->setTextFormat(Qt::PlainText);
    code->setAlignment(Qt::AlignCenter);
    addresses->setToolTip(tr("The address the tablet reaches this computer at"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Any tablet's browser: scan to pair"), this));
    layout->addWidget(addresses);
    layout->addWidget(code);
    layout->addWidget(url);
    layout->addWidget(fingerprint);
    connect(addresses, &QComboBox::currentIndexChanged, this, &PairingPanel::showSelected);
}

void PairingPanel::setServer(WebViewerServer* server)
{
    m_server = server;
    connect(server, &WebViewerServer::pairingUrlsChanged, this, &PairingPanel::refresh);
    if (server->certificate())
        fingerprint->setText(tr("Certificate SHA-256: %1").arg(server->certificate()->fingerprint()));
    refresh();
}

void PairingPanel::showUnavailable(const QString& reason)
{
    addresses->clear();
    code->clear();
    url->setText(tr("No page for browsers: %1").arg(reason));
}

void PairingPanel::refresh()
{
    // The chosen address stays chosen when the token changes.
    const QString chosen = addresses->currentText();
    const QSignalBlocker quiet(addresses);
    addresses->clear();
    for (const QString& text : m_server->pairingUrls()) addresses->addItem(QUrl(text).host(), text);
    const int index = addresses->findText(chosen);
    addresses->setCurrentIndex(index >= 0 ? index : 0);
    showSelected();
}

void PairingPanel::showSelected()
{
    const QString text = addresses->currentData().toString();
    url->setText(text);
    code->setPixmap(QPixmap::fromImage(QrCodeImage(text, kModulePixels)));
}
