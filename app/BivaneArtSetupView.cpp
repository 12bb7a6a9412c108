/*
 * Builds the whole settings page in its constructor: a tab widget of fixed size with one page of
 * live controls and one of static text. The controls work on the container passed in, so this view
 * has to be deleted before that container. Nothing is rebuilt later; showing and hiding the page
 * is left to its owner.
 */
#include "app/BivaneArtSetupView.h"

#include "app/BivaneConfigView.h"

#include <QLabel>
#include <QTabWidget>

// The constructor repeats this text as a literal inside tr(), where the translation tools can find
// it. Change both together.
QString BivaneArtSetupView::privacyNotice()
{
    return QStringLiteral(
        "Please be aware that you are about to exchange information via the Internet.\n"
        "To establish the connection between two parties, Orbelline temporarily stores your IP address,\n"
        "name and key that you have chosen to  use with Duolane.\n"
        "All other data is not personalized and is not stored or managed on a Orbelline server.\n"
        "Data exchange between two parties is performed on a peer-to-peer basis.");
}

BivaneArtSetupView::BivaneArtSetupView(QWidget *parent, RzValueContainer *values)
    : QWidget(parent)
{
    // A sheet without a selector also reaches the child widgets, so the tabs and the notice set
    // backgrounds of their own.
    setStyleSheet(QStringLiteral("background: transparent;"));

    m_tabs = new QTabWidget(this);
    m_tabs->setFixedSize(640, 480);
    m_tabs->setStyleSheet(QStringLiteral(
        "QTabWidget::tab-bar {} QTabBar::tab {background-color: rgba(20, 20, 50, 200); color: #b9bbc0; "
        "padding: 6px;} QTabBar::tab:selected {color: white; background-color: rgba(20, 50, 20, 200);}"));

    // Both pages are created without a parent; addTab() makes the tab widget their owner.
    m_tabs->addTab(new BivaneConfigView(values, nullptr), tr("Config"));

    auto *page = new QWidget(nullptr);
    page->setFixedSize(640, 480);
    auto *notice = new QLabel(page);
    notice->setFixedSize(400, 300);
    // Centres the notice on the page: (640 - 400) / 2 = 120 and (480 - 300) / 2 = 90.
    notice->move(120, 90);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setMargin(8);
    notice->setStyleSheet(QStringLiteral(
        "color: black; background-color: rgba(100, 120, 160, 235); border: 1px solid #808000;"));
    notice->setText(tr(
        "Please be aware that you are about to exchange information via the Internet.\n"
        "To establish the connection between two parties, Orbelline temporarily stores your IP address,\n"
        "name and key that you have chosen to  use with Duolane.\n"
        "All other data is not personalized and is not stored or managed on a Orbelline server.\n"
        "Data exchange between two parties is performed on a peer-to-peer basis."));
    m_tabs->addTab(page, tr("Privacy"));
    m_tabs->setCurrentIndex(0);
}
