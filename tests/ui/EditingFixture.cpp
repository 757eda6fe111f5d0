#include "EditingFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>

#include "DatabaseFixtures.h"
#include "container/KDBXCredentials.h"

namespace uitest {

void EditingFixture::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    autostart = std::make_unique<keyloft::XdgAutostart>(QCoreApplication::applicationFilePath());
    settings = std::make_unique<keyloft::AppSettings>(m_dir.filePath(QStringLiteral("Keyloft.ini")), *autostart);
    clipboard = std::make_unique<keyloft::Clipboard>(QApplication::clipboard());
    secureStore = std::make_unique<keyloft::SecureStore>(secrets);
    store = std::make_unique<keyloft::VaultStore>(*settings, *clipboard, *secureStore);
}

void EditingFixture::TearDown() {
    if (store)
        store->waitForPendingWork();
    store.reset();
    secureStore.reset();
    clipboard.reset();
    settings.reset();
    autostart.reset();
    if (m_savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
}

QString EditingFixture::writeDatabase(const QString& fileName, const std::string& rootBody,
                                      std::vector<kdbx::KDBXBinary> binaries) {
    const QString location = path(fileName);
    testsupport::load(testsupport::database(rootBody), kdbx::KDBXInnerStreamCipher::none, {},
                      testsupport::header4(), std::move(binaries))
        .save(location.toStdString());
    return location;
}

void EditingFixture::openDatabase(const QString& location, const QString& password) {
    ASSERT_FALSE(settings->rememberDatabase(QUrl::fromLocalFile(location)).has_value());
    store->unlock(password);
    settle();
    ASSERT_EQ(store->state().kind, keyloft::VaultStore::State::Kind::unlocked) << store->state().message.toStdString();
}

kdbx::KDBXDatabase EditingFixture::reopen(const QString& location, const std::string& password,
                                          const std::optional<std::string>& keyFile) {
    std::optional<kdbx::SecureString> secret;
    if (!password.empty())
        secret = kdbx::SecureString(password);
    std::optional<std::filesystem::path> key;
    if (keyFile)
        key = *keyFile;
    return kdbx::KDBXDatabase::open(location.toStdString(), kdbx::KDBXCredentials(secret, key));
}

void EditingFixture::settle() {
    store->waitForPendingWork();
    QCoreApplication::processEvents();
}

FileDialogAnswer::FileDialogAnswer(std::function<void(QFileDialog&)> answer)
    : m_answer(std::move(answer)), m_timer(new QTimer) {
    m_timer->setInterval(10);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            m_timer->stop();
            m_answered = true;
            m_answer(*dialog);
            return;
        }
    });
    m_timer->start();
}

FileDialogAnswer::~FileDialogAnswer() {
    delete m_timer;
}

} // namespace uitest
