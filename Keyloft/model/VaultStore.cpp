#include "Keyloft/model/VaultStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "KDBX/container/KDBXFile.h"
#include "KDBX/core/AtomicFile.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/document/KDBXDatabase.h"
#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/Clipboard.h"
#include "Keyloft/model/ConflictCopies.h"
#include "Keyloft/model/DatabaseWatcher.h"
#include "Keyloft/model/ErrorText.h"
#include "Keyloft/model/OperationQueue.h"
#include "Keyloft/model/ReleasedMemory.h"
#include "Keyloft/model/SecretText.h"
#include "Keyloft/model/SecureStore.h"
#include "Keyloft/model/StoreOperation.h"

using kdbx::KDBXCredentials;
using kdbx::KDBXDatabase;
using kdbx::SecureString;

namespace keyloft {

namespace {

const char* const kNoDatabase = QT_TRANSLATE_NOOP("keyloft::VaultStore", "No database is open.");

// The user-facing text of the exception being handled.
QString currentFailure()
{
    try {
        throw;
    } catch (const kdbx::KDBXError& e) {
        return ErrorText::engineError(e);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return VaultStore::tr("An unknown error occurred.");
    }
}

std::optional<std::filesystem::path> localPath(const QUrl& url)
{
    if (url.isEmpty()) return std::nullopt;
    return std::filesystem::path(url.toLocalFile().toStdString());
}

// The entry and group lists of a document, made on the worker thread.
struct Lists {
    std::optional<std::vector<kdbx::KDBXEntry>> entries;
    std::optional<std::vector<kdbx::KDBXGroup>> groups;
    EntryIndex index;
    std::optional<QString> error;

    void load(const KDBXDatabase& database)
    {
        try {
            entries = database.entries();
            index = EntryIndex(*entries);
            groups = database.groups();
        } catch (...) {
            error = currentFailure();
        }
    }
};

} // namespace

struct VaultStore::Opened {
    std::filesystem::path databasePath;
    std::optional<std::filesystem::path> keyFilePath;
    std::unique_ptr<KDBXDatabase> database;
    std::optional<SecureString> password;
    Lists lists;
    std::optional<QString> error;
};

struct VaultStore::Edited {
    std::unique_ptr<KDBXDatabase> database;
    // Set when the edit was rejected or the save failed; the lists are then not reloaded.
    std::optional<QString> error;
    Lists lists;
    // What the save merged in from a file another program had written meanwhile.
    kdbx::KDBXMergeReport merged;
    // The edit is in the document but not in the file (the save failed).
    bool unsaved = false;
};

struct VaultStore::Refreshed {
    std::unique_ptr<KDBXDatabase> database;
    // The file's new content is in the database now, and the two agree: no edit is left unsaved.
    bool reloaded = false;
    bool vanished = false;
    // The file opens no more with the credentials in use: changed elsewhere.
    std::optional<QString> credentialsChanged;
    // The file could not be read now (a sync client half-way through writing it, for example).
    std::optional<QString> unreadable;
    QStringList mergedCopies;
    QStringList refusedCopies;
    std::optional<QString> saveError;
    Lists lists;
};

QString VaultStore::PasswordChangeError::description() const
{
    switch (kind) {
    case Kind::saveFailed:
        return VaultStore::tr("The master password was not changed: %1").arg(message);
    case Kind::databaseNotOpen:
        return VaultStore::tr("Unlock the database before changing its master password.");
    case Kind::wrongCurrentPassword:
        return VaultStore::tr("The current master password is not correct.");
    case Kind::newPasswordRequired:
        return VaultStore::tr("Enter a new master password, or add a key file first.");
    }
    return {};
}

VaultStore::VaultStore(AppSettings& settings, Clipboard& clipboard, SecureStore& secureStore, QObject* parent)
    : QObject(parent), settings_(settings), clipboard_(clipboard), secureStore_(secureStore),
      queue_(new OperationQueue(this)), lastActivity_(QDateTime::currentDateTimeUtc()),
      watcher_(new DatabaseWatcher(std::chrono::milliseconds(100), this))
{
    connect(queue_, &OperationQueue::busyChanged, this, &VaultStore::busyChanged);
    connect(queue_, &OperationQueue::released, this, &VaultStore::released);
    connect(watcher_, &DatabaseWatcher::settled, this, &VaultStore::refresh);
    if (!settings_.databaseURL().isEmpty()) state_.kind = State::Kind::locked;
    // Later changes only, each after it has taken effect; a failing sync may change the setting again.
    connect(&settings_, &AppSettings::rememberPasswordChanged, this, &VaultStore::syncSavedPassword,
            Qt::QueuedConnection);
    connect(&settings_, &AppSettings::useTouchIDChanged, this, &VaultStore::syncSavedPassword, Qt::QueuedConnection);
}

VaultStore::~VaultStore()
{
    // Joins the worker before this object goes, so no outcome arrives half-way.
    delete queue_;
}

void VaultStore::setState(const State& value)
{
    state_ = value;
    emit stateChanged();
}

void VaultStore::setSearchText(const QString& value)
{
    searchText_ = value;
    emit searchTextChanged();
}

void VaultStore::setSelectedGroup(const std::optional<std::vector<std::string>>& value)
{
    selectedGroup_ = value;
    emit selectedGroupChanged();
}

void VaultStore::setErrorMessage(const QString& value)
{
    errorMessage_ = value;
    emit errorMessageChanged();
}

void VaultStore::dismissError(const QString& failure)
{
    if (!failure.isEmpty() && errorMessage_ == failure) setErrorMessage(QString());
}

void VaultStore::setNotice(const QString& value)
{
    notice_ = value;
    emit noticeChanged();
}

bool VaultStore::busy() const
{
    return queue_->busy() || unreported_ > 0;
}

StoreOperation* VaultStore::unlockInProgress() const
{
    return unlocking_ && !unlocking_->isFinished() ? unlocking_.data() : nullptr;
}

bool VaultStore::hasDatabaseFile() const
{
    return !settings_.databaseURL().isEmpty();
}

void VaultStore::recordActivity()
{
    lastActivity_ = QDateTime::currentDateTimeUtc();
}

std::vector<const kdbx::KDBXEntry*> VaultStore::visibleEntries() const
{
    const std::vector<std::size_t> selected =
        index_.select(entries_, selectedGroup_, searchText_.trimmed().toStdString(), settings_.sortOrder());
    std::vector<const kdbx::KDBXEntry*> out;
    out.reserve(selected.size());
    for (std::size_t i : selected)
        out.push_back(&entries_[i]);
    return out;
}

void VaultStore::setLists(std::vector<kdbx::KDBXEntry> entries, std::vector<kdbx::KDBXGroup> groups, EntryIndex index)
{
    index_ = std::move(index);
    entries_ = std::move(entries);
    emit entriesChanged();
    groups_ = std::move(groups);
    emit groupsChanged();
}

// ---- Operations and their outcomes ----

StoreOperation* VaultStore::newOperation()
{
    auto* operation = new StoreOperation(this);
    ++unreported_;
    connect(operation, &StoreOperation::finished, this, [this] {
        if (--unreported_ == 0) emit busyChanged();
    });
    return operation;
}

void VaultStore::report(StoreOperation* operation, const QString& failure)
{
    if (!failure.isEmpty()) setErrorMessage(failure);
    operation->finish(failure);
}

void VaultStore::waitForPendingWork()
{
    auto done = [this] { return !busy() && !queue_->releasing(); };
    if (done()) return;
    QEventLoop loop;
    auto check = [&] {
        if (done()) loop.quit();
    };
    connect(this, &VaultStore::busyChanged, &loop, check);
    connect(this, &VaultStore::released, &loop, check);
    loop.exec();
}

// ---- Unlocking, locking, creating ----

StoreOperation* VaultStore::unlock(const std::optional<QString>& password)
{
    std::optional<SecureString> secret;
    if (password) secret = SecretText::secure(*password);
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, secret, operation] { startUnlock(secret, operation); });
    return operation;
}

void VaultStore::startUnlock(std::optional<SecureString> password, StoreOperation* operation)
{
    const auto databasePath = localPath(settings_.databaseURL());
    if (!databasePath) {
        setState(State(State::Kind::noDatabase));
        operation->finish(tr(kNoDatabase));
        return;
    }
    unlocking_ = operation;
    emit unlockStarted(operation);
    auto outcome = std::make_shared<Opened>();
    outcome->password = std::move(password);
    outcome->databasePath = *databasePath;
    outcome->keyFilePath = localPath(settings_.keyFileURL());
    queue_->startJob(
        [outcome] {
            try {
                // What a save killed half-way left behind goes once the file is opened again.
                kdbx::AtomicFile::removeLeftovers(outcome->databasePath);
                KDBXCredentials credentials(outcome->password, outcome->keyFilePath);
                outcome->database =
                    std::make_unique<KDBXDatabase>(KDBXDatabase::open(outcome->databasePath, std::move(credentials)));
            } catch (...) {
                outcome->error = currentFailure();
                return;
            }
            outcome->lists.load(*outcome->database);
        },
        [this, outcome, operation] { applyUnlock(std::move(*outcome), operation); });
}

void VaultStore::applyUnlock(Opened outcome, StoreOperation* operation)
{
    if (outcome.error) {
        setState(State::failed(*outcome.error));
        operation->finish(*outcome.error);
        return;
    }
    dropDatabase();
    database_ = std::move(outcome.database);
    databasePath_ = std::move(outcome.databasePath);
    keyFilePath_ = std::move(outcome.keyFilePath);
    if (outcome.lists.error) {
        // The document stays open, as when reading its lists fails right after opening.
        if (outcome.lists.entries) {
            index_ = std::move(outcome.lists.index);
            entries_ = std::move(*outcome.lists.entries);
            emit entriesChanged();
        }
        setState(State::failed(*outcome.lists.error));
        operation->finish(*outcome.lists.error);
        return;
    }
    setLists(std::move(*outcome.lists.entries), std::move(*outcome.lists.groups), std::move(outcome.lists.index));
    setState(State(State::Kind::unlocked));
    recordActivity();
    currentPassword_ = std::move(outcome.password);
    if (settings_.rememberPassword()) syncSavedPassword();
    // From now on what others write shows at once; a change during the unlock and conflict
    // copies already waiting are taken in right away.
    watcher_->watch(QString::fromStdString(databasePath_.string()));
    refresh();
    operation->finish();
}

StoreOperation* VaultStore::unlockWithSavedPassword()
{
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, operation] {
        std::optional<SecureString> password;
        try {
            if (secureStore_.savedPasswordExists()) password = secureStore_.readPassword();
        } catch (const SecureStore::StoreError& e) {
            return report(operation, e.description());
        }
        if (!password) return operation->finish();
        startUnlock(std::move(password), operation);
    });
    return operation;
}

void VaultStore::dropDatabase()
{
    watcher_->watch(QString());
    unsavedEdits_ = false;
    databasePath_.clear();
    keyFilePath_.reset();
    // Freeing a large document takes a while; the worker does it after whatever it runs now.
    if (!database_) return;
    std::shared_ptr<KDBXDatabase> dropped(std::move(database_));
    queue_->runInBackground(
        // The job holds the only reference: the document is freed there, never here.
        [dropped = std::move(dropped)]() mutable { dropped.reset(); },
        // Only now, when the lists read from the document are gone too (a lock drops them right
        // after this was asked for): glibc keeps freed memory otherwise.
        [] { ReleasedMemory::giveBack(); });
}

std::optional<QString> VaultStore::switchDatabase(const QUrl& location)
{
    try {
        kdbx::KDBXFile::checkFile(localPath(location).value_or(std::filesystem::path()));
    } catch (...) {
        return tr("'%1' cannot be opened: %2").arg(location.toLocalFile(), currentFailure());
    }
    queue_->enqueue([this, location] {
        if (auto failure = settings_.rememberDatabase(location)) {
            setErrorMessage(*failure);
            return;
        }
        lockNow();
    });
    return std::nullopt;
}

StoreOperation* VaultStore::lock()
{
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, operation] {
        lockNow();
        operation->finish();
    });
    return operation;
}

void VaultStore::lockNow()
{
    dropDatabase();
    currentPassword_.reset();
    setLists({}, {}, EntryIndex());
    setSearchText(QString());
    setSelectedGroup(std::nullopt);
    setState(State(hasDatabaseFile() ? State::Kind::locked : State::Kind::noDatabase));
    clipboard_.clearIfUnchanged();
}

StoreOperation* VaultStore::closeDatabase()
{
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, operation] {
        lockNow();
        QString failure;
        try {
            secureStore_.deletePassword();
        } catch (const SecureStore::StoreError& e) {
            failure = tr("Could not remove the saved password: %1").arg(e.description());
        }
        settings_.forgetDatabase();
        setState(State(State::Kind::noDatabase));
        report(operation, failure);
    });
    return operation;
}

StoreOperation* VaultStore::createDatabase(const QUrl& location, const QString& name, const QString& password,
                                           const QUrl& keyFile)
{
    std::optional<SecureString> secret;
    if (!password.isEmpty()) secret = SecretText::secure(password);
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, location, name = name.toStdString(), secret, keyFile, operation] {
        auto error = std::make_shared<std::optional<QString>>();
        queue_->startJob(
            [error, name, secret, path = localPath(location), keyFilePath = localPath(keyFile)] {
                try {
                    // The engine's defaults are the application's: AES-256, Argon2id 64 MiB × 8, gzip.
                    KDBXDatabase created = KDBXDatabase::create(name, KDBXCredentials(secret, keyFilePath),
                                                                KDBXDatabase::CreationOptions());
                    created.save(path.value_or(std::filesystem::path()));
                } catch (...) {
                    *error = currentFailure();
                }
            },
            [this, error, location, keyFile, secret, operation] {
                if (*error) return report(operation, **error);
                // The database open until now is closed before the new file takes its place.
                lockNow();
                if (auto failure = settings_.rememberDatabase(location)) return report(operation, *failure);
                if (auto failure = settings_.rememberKeyFile(keyFile)) return report(operation, *failure);
                operation->finish();
                // The file is opened again from disk, before anything asked for meanwhile.
                queue_->enqueue([this, secret] { startUnlock(secret, newOperation()); }, true);
            });
    });
    return operation;
}

// ---- Editing ----

StoreOperation* VaultStore::startEdit(std::function<void(KDBXDatabase&)> edit, std::function<void()> after)
{
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, edit = std::move(edit), after = std::move(after), operation] {
        if (!database_ || databasePath_.empty()) {
            if (after) after();
            return report(operation, tr(kNoDatabase));
        }
        auto outcome = std::make_shared<Edited>();
        outcome->database = std::move(database_);
        queue_->startJob(
            [outcome, edit, databasePath = databasePath_] {
                try {
                    edit(*outcome->database);
                } catch (...) {
                    outcome->error = currentFailure();
                    return;
                }
                try {
                    // What another program wrote meanwhile is merged in, never overwritten.
                    outcome->merged = outcome->database->saveMerging(databasePath);
                } catch (...) {
                    // The edit stays in the document; the next successful save writes it.
                    outcome->unsaved = true;
                    outcome->error = currentFailure();
                    return;
                }
                outcome->lists.load(*outcome->database);
                // A save's buffers (the serialized and encrypted file) are as large as the database.
                ReleasedMemory::giveBack();
            },
            [this, outcome, after, operation] {
                applyEdit(std::move(*outcome), operation);
                if (after) after();
            });
    });
    return operation;
}

void VaultStore::applyEdit(Edited outcome, StoreOperation* operation)
{
    database_ = std::move(outcome.database);
    // A later successful save writes every edit still only in the document.
    unsavedEdits_ = outcome.unsaved || (unsavedEdits_ && outcome.error);
    if (outcome.error) return report(operation, *outcome.error);
    if (outcome.lists.entries) {
        index_ = std::move(outcome.lists.index);
        entries_ = std::move(*outcome.lists.entries);
        emit entriesChanged();
    }
    if (outcome.lists.groups) {
        groups_ = std::move(*outcome.lists.groups);
        emit groupsChanged();
    }
    if (!outcome.merged.empty()) setNotice(tr("Changes made elsewhere were merged before saving."));
    recordActivity();
    report(operation, outcome.lists.error.value_or(QString()));
}

StoreOperation* VaultStore::addEntry(const kdbx::KDBXEntry& entry)
{
    return startEdit([entry](KDBXDatabase& database) { database.addEntry(entry); });
}

namespace {

// `current` with the fields in which `edited` differs from `original`.
kdbx::KDBXEntry withChanges(kdbx::KDBXEntry current, const kdbx::KDBXEntry& edited, const kdbx::KDBXEntry& original)
{
    if (edited.title != original.title) current.title = edited.title;
    if (edited.username != original.username) current.username = edited.username;
    if (edited.password != original.password) current.password = edited.password;
    if (edited.url != original.url) current.url = edited.url;
    if (edited.notes != original.notes) current.notes = edited.notes;
    if (edited.groupPath != original.groupPath) current.groupPath = edited.groupPath;
    for (const auto& [key, value] : original.customFields) {
        if (!edited.customFields.contains(key)) current.customFields.erase(key);
    }
    for (const auto& [key, value] : edited.customFields) {
        const auto before = original.customFields.find(key);
        if (before == original.customFields.end() || before->second != value) current.customFields[key] = value;
    }
    return current;
}

} // namespace

StoreOperation* VaultStore::updateEntry(const kdbx::KDBXEntry& entry, const std::optional<kdbx::KDBXEntry>& original)
{
    return startEdit([entry, original](KDBXDatabase& database) {
        if (!original) return database.updateEntry(entry);
        const std::vector<kdbx::KDBXEntry> entries = database.entries();
        const auto current =
            std::find_if(entries.begin(), entries.end(), [&](const kdbx::KDBXEntry& e) { return e.id == entry.id; });
        if (current == entries.end()) {
            // Deleted elsewhere while being edited: the user's version comes back rather than being lost.
            database.addEntry(entry);
            return;
        }
        database.updateEntry(withChanges(*current, entry, *original));
    });
}

StoreOperation* VaultStore::deleteEntry(const kdbx::KDBXEntry& entry)
{
    return startEdit([id = entry.id](KDBXDatabase& database) { database.deleteEntry(id); });
}

StoreOperation* VaultStore::addGroup(const QString& name, const std::vector<std::string>& parentPath)
{
    return startEdit(
        [name = name.toStdString(), parentPath](KDBXDatabase& database) { database.addGroup(name, parentPath); });
}

StoreOperation* VaultStore::renameGroup(const std::vector<std::string>& path, const QString& newName)
{
    const std::string name = newName.toStdString();
    return startEdit([path, name](KDBXDatabase& database) { database.renameGroup(path, name); },
                     [this, path, name] {
                         // The list keeps showing the renamed group.
                         if (selectedGroup_ == path) {
                             std::vector<std::string> renamed(path.begin(), path.end() - 1);
                             renamed.push_back(name);
                             setSelectedGroup(renamed);
                         }
                     });
}

StoreOperation* VaultStore::deleteGroup(const std::vector<std::string>& path)
{
    return startEdit([path](KDBXDatabase& database) { database.deleteGroup(path); },
                     [this, path] {
                         if (selectedGroup_ == path) setSelectedGroup(std::nullopt);
                     });
}

// ---- Changes made elsewhere ----

namespace {

// How often, a second apart, a file that cannot be read is tried again before that is reported:
// a sync client may still be writing it.
constexpr int kUnreadableRetries = 10;

} // namespace

void VaultStore::refresh()
{
    // Many events make one look at the file; the look itself sees everything up to its start.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    queue_->enqueue([this] {
        refreshQueued_ = false;
        startRefresh();
    });
}

void VaultStore::startRefresh()
{
    // Locked: nothing to do; the next unlock reads whatever the file holds then.
    if (!database_ || databasePath_.empty() || state_.kind != State::Kind::unlocked) return;
    auto outcome = std::make_shared<Refreshed>();
    outcome->database = std::move(database_);
    queue_->startJob(
        [outcome, path = databasePath_, unsaved = unsavedEdits_] {
            KDBXDatabase& database = *outcome->database;
            try {
                std::error_code error;
                const auto status = std::filesystem::status(path, error);
                if (error && error != std::errc::no_such_file_or_directory) {
                    throw std::system_error(error, "cannot read " + path.string());
                }
                if (!std::filesystem::exists(status)) {
                    outcome->vanished = true;
                    return;
                }
                // Our own saves are no change: the file holds what was last written.
                if (database.fileChangedOnDisk()) {
                    if (unsaved) {
                        // Edits that could not be saved yet: the save merges what the file holds now.
                        database.saveMerging(path);
                    } else {
                        database = KDBXDatabase::open(path, database.credentials());
                    }
                    outcome->reloaded = true;
                }
            } catch (const kdbx::KDBXError& e) {
                if (e.kind() == kdbx::KDBXError::Kind::wrongPasswordOrKeyFile) {
                    outcome->credentialsChanged = ErrorText::engineError(e);
                } else {
                    outcome->unreadable = ErrorText::engineError(e);
                }
                return;
            } catch (...) {
                outcome->unreadable = currentFailure();
                return;
            }

            QStringList merged;
            for (const QString& copy : ConflictCopies::of(QString::fromStdString(path.string()))) {
                try {
                    const KDBXDatabase other = KDBXDatabase::open(copy.toStdString(), database.credentials());
                    database.merge(other, false);
                    merged << copy;
                } catch (...) {
                    // Another database, other credentials, damaged or half-synced: left alone.
                    outcome->refusedCopies << QFileInfo(copy).fileName();
                }
            }
            if (!merged.isEmpty()) {
                try {
                    database.saveMerging(path);
                } catch (...) {
                    // Kept on disk, so nothing is lost; the next look merges them again.
                    outcome->saveError = currentFailure();
                    merged.clear();
                }
                for (const QString& copy : merged) {
                    // To the desktop's trash, where the user can still find it.
                    if (QFile::moveToTrash(copy)) outcome->mergedCopies << QFileInfo(copy).fileName();
                }
            }
            if (outcome->reloaded || !merged.isEmpty()) outcome->lists.load(database);
        },
        [this, outcome] { applyRefresh(std::move(*outcome)); });
}

void VaultStore::applyRefresh(Refreshed outcome)
{
    database_ = std::move(outcome.database);
    if (outcome.credentialsChanged) {
        // The old content must never be written over what the other device saved.
        lockNow();
        setState(State::failed(tr("The database was changed elsewhere and needs its current password or key file: %1")
                                   .arg(*outcome.credentialsChanged)));
        return;
    }
    if (outcome.unreadable) {
        if (++unreadableRetries_ <= kUnreadableRetries) {
            QTimer::singleShot(1000, this, &VaultStore::refresh);
        } else {
            unreadableRetries_ = 0;
            setErrorMessage(
                tr("The database file was changed elsewhere but cannot be read: %1").arg(*outcome.unreadable));
        }
        return;
    }
    unreadableRetries_ = 0;
    if (outcome.reloaded) unsavedEdits_ = false;
    if (outcome.vanished) {
        setNotice(tr("The database file was removed elsewhere. It stays open here and is written "
                     "again with your next change."));
        return;
    }
    if (outcome.lists.entries && outcome.lists.groups) {
        setLists(std::move(*outcome.lists.entries), std::move(*outcome.lists.groups), std::move(outcome.lists.index));
    }
    if (outcome.lists.error) setErrorMessage(*outcome.lists.error);
    if (outcome.saveError) setErrorMessage(*outcome.saveError);
    QStringList notes;
    if (outcome.reloaded) notes << tr("The database was updated with changes made elsewhere.");
    if (!outcome.mergedCopies.isEmpty()) {
        notes << tr("Merged the conflict copy %1 and moved it to the trash.")
                     .arg(outcome.mergedCopies.join(QStringLiteral(", ")));
    }
    if (!outcome.refusedCopies.isEmpty()) {
        notes << tr("The conflict copy %1 could not be opened with this password and was left as it is.")
                     .arg(outcome.refusedCopies.join(QStringLiteral(", ")));
    }
    if (!notes.isEmpty()) setNotice(notes.join(u' '));
}

// ---- Master password ----

StoreOperation* VaultStore::changeMasterPassword(const QString& current, const QString& newPassword)
{
    StoreOperation* operation = newOperation();
    queue_->enqueue([this, currentText = SecretText::secure(current.normalized(QString::NormalizationForm_C)),
                     newSecret = SecretText::secure(newPassword), operation] {
        auto fail = [operation](PasswordChangeError::Kind kind) {
            operation->finish(PasswordChangeError{kind, {}}.description());
        };
        if (state_.kind != State::Kind::unlocked || !database_ || databasePath_.empty()) {
            return fail(PasswordChangeError::Kind::databaseNotOpen);
        }
        // Canonically equivalent forms are equal: compare both in composed form.
        QString held = QString::fromUtf8(currentPassword_ ? currentPassword_->view() : std::string_view());
        const SecureString heldText = SecretText::secure(held.normalized(QString::NormalizationForm_C));
        held.fill(QChar(0));
        if (heldText != currentText) return fail(PasswordChangeError::Kind::wrongCurrentPassword);
        // The key file stays the one the database was opened with, as it was read then: a file
        // replaced on disk since must not silently become the key. Only a key file chosen anew in
        // the settings is read now.
        const auto keyFile = localPath(settings_.keyFileURL());
        const bool sameKeyFile = keyFile == keyFilePath_;
        if (newSecret.empty() && !keyFile) return fail(PasswordChangeError::Kind::newPasswordRequired);

        struct Outcome {
            std::unique_ptr<KDBXDatabase> database;
            std::optional<SecureString> password;
            std::optional<QString> failure;
        };
        auto outcome = std::make_shared<Outcome>();
        outcome->database = std::move(database_);
        if (!newSecret.empty()) outcome->password = newSecret;
        queue_->startJob(
            [outcome, keyFile, sameKeyFile, databasePath = databasePath_] {
                KDBXDatabase& database = *outcome->database;
                try {
                    KDBXCredentials credentials =
                        sameKeyFile ? KDBXCredentials::fromKey(outcome->password, database.credentials().keyFileData)
                                    : KDBXCredentials(outcome->password, keyFile);
                    const KDBXCredentials previous = database.credentials();
                    database.setCredentials(std::move(credentials));
                    try {
                        database.save(databasePath);
                    } catch (...) {
                        database.setCredentials(previous);
                        outcome->failure =
                            PasswordChangeError{PasswordChangeError::Kind::saveFailed, currentFailure()}.description();
                    }
                } catch (...) {
                    // A key file that cannot be read: its own error, unchanged.
                    outcome->failure = currentFailure();
                }
            },
            [this, outcome, keyFile, operation] {
                database_ = std::move(outcome->database);
                if (outcome->failure) return operation->finish(*outcome->failure);
                keyFilePath_ = keyFile;
                currentPassword_ = std::move(outcome->password);
                syncSavedPassword();
                recordActivity();
                operation->finish();
            });
    });
    return operation;
}

void VaultStore::syncSavedPassword()
{
    if (settings_.rememberPassword()) {
        if (!currentPassword_) return;
        try {
            secureStore_.savePassword(*currentPassword_, settings_.useTouchID());
        } catch (const SecureStore::StoreError& e) {
            setErrorMessage(tr("Could not save the password to your keyring: %1").arg(e.description()));
            // Turning the setting off runs this again, which removes whatever is left.
            settings_.setRememberPassword(false);
        }
        return;
    }
    // Nothing saved (or no keyring to ask): nothing to remove, and a failure to save stays the message.
    if (!secureStore_.savedPasswordExists()) return;
    try {
        secureStore_.deletePassword();
    } catch (const SecureStore::StoreError& e) {
        setErrorMessage(tr("Could not remove the saved password: %1").arg(e.description()));
    }
}

// ---- Web addresses and the clipboard ----

void VaultStore::openURL(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    if (begin == end) return;
    QString address = text.mid(begin, end - begin);
    if (!address.contains(QStringLiteral("://"))) address.prepend(QStringLiteral("https://"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        setErrorMessage(tr("'%1' is not a valid web address.").arg(text));
        return;
    }
    // Without a browser (or any handler for the scheme) nothing opens: say so, keep the panel.
    if (!QDesktopServices::openUrl(url)) {
        setErrorMessage(tr("Could not open '%1': no application is set up to open it.").arg(text));
        return;
    }
    emit urlOpened();
    recordActivity();
}

void VaultStore::copyToClipboard(const QString& text, bool concealed)
{
    clipboard_.copy(text, concealed, settings_.clipboardClearSeconds());
    recordActivity();
}

} // namespace keyloft
