/*
 * Turns the stored dialog settings into a Qt file dialog and passes the user's choice on. The
 * modal path runs the dialog to its end and calls the client's own callbacks, completing a save
 * name that has no suffix. The sheet path only configures a dialog and connects its fileSelected
 * signal to a slot of the helper chosen by the mode, so the result comes after the call has
 * returned. Both paths share the same filter text.
 */
#include "foundation/RzFileDialogClient.h"

#include <QFileDialog>
#include <QTextStream>

namespace {
// Each byte becomes one character, so text outside Latin-1 does not survive. Passing the size
// keeps embedded zero bytes.
QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}
} // namespace

RzFileDialogClient::RzFileDialogClient() : m_helper(this) {}

RzFileDialogClient::~RzFileDialogClient() = default;

QString RzFileDialogClient::filterText(const std::string &filterName,
                                       const std::list<std::string> &extensions)
{
    // The name "Audio" with the extensions wav and aif gives "Audio (*.wav *.aif)". Extensions are
    // therefore stored without a dot.
    QStringList patterns;
    for (const std::string &extension : extensions)
        patterns << QStringLiteral("*.") + latin1(extension);
    return latin1(filterName) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString RzFileDialogClient::defaultExtension(const std::string &defaultName,
                                             const std::list<std::string> &extensions)
{
    // The extension list counts only when there is no default name. "mix.wav" gives "wav", while
    // "mix" gives an empty string even if extensions are set.
    if (defaultName.empty())
        return extensions.empty() ? QString() : latin1(extensions.front());
    return QFileInfo(latin1(defaultName)).suffix();
}

QString RzFileDialogClient::completeSaveName(const QString &chosen, const QString &defaultExtension)
{
    // An empty choice means the dialog was cancelled and must stay empty. Any existing suffix is
    // kept: with "wav" as default, "take" becomes "take.wav", but "take.2" stays.
    if (chosen.isEmpty() || defaultExtension.isEmpty() || !QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + QLatin1Char('.') + defaultExtension;
}

void RzFileDialogClient::runModalDialog(QWidget *parent)
{
    const QString filter = filterText(m_filterName, m_extensions);
    if (m_mode == OpenFile) {
        const QString chosen = QFileDialog::getOpenFileName(parent, latin1(m_title), latin1(m_directory),
                                                            filter, nullptr, QFileDialog::ReadOnly);
        if (chosen.isEmpty())
            fileDialogCancelled();
        else
            openFileChosen(QFileInfo(chosen));
    }
    // Read again: a callback above may have switched to saving.
    if (m_mode == SaveFile) {
        const QString extension = defaultExtension(m_defaultName, m_extensions);
        const QString startName = latin1(m_defaultName);
        const QString chosen = QFileDialog::getSaveFileName(nullptr, latin1(m_title), startName, filter);
        if (chosen.isEmpty())
            fileDialogCancelled();
        else
            saveFileChosen(QFileInfo(completeSaveName(chosen, extension)));
    }
}

void RzFileDialogClient::openDialog(QWidget *parent)
{
    // Rejects unknown modes before a dialog is allocated, so the default branch below handles
    // ChooseDirectory alone.
    if (m_mode < OpenFile || m_mode > ChooseDirectory)
        return;
    auto *dialog = new QFileDialog(parent, latin1(m_title), latin1(m_directory), QString());
    switch (m_mode) {
    case OpenFile: {
        const QString filter = filterText(m_filterName, m_extensions);
        QTextStream(stdout) << filter << '\n';
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilter(filter);
        QObject::connect(dialog, &QFileDialog::fileSelected, &m_helper, &RzQFileDialogHelper::fileSelected);
        break;
    }
    case SaveFile:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        if (!m_extensions.empty())
            dialog->setNameFilter(filterText(m_filterName, m_extensions));
        QObject::connect(dialog, &QFileDialog::fileSelected, &m_helper,
                         &RzQFileDialogHelper::fileDirSaveSelected);
        break;
    default:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        QObject::connect(dialog, &QFileDialog::fileSelected, &m_helper,
                         &RzQFileDialogHelper::fileDirSelected);
        break;
    }
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Sheet);
    // The dialog outlives this call and has no other owner when parent is null, so it deletes
    // itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
