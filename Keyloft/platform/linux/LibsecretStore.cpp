// libsecret's GLib headers use `signals` as a field name, so they come before any Qt header.
#include <libsecret/secret.h>

#include "Keyloft/platform/linux/LibsecretStore.h"

#include <memory>

#include <QCoreApplication>

namespace keyloft {

namespace {

const SecretSchema& schema()
{
    // Matched by the two attributes alone, so the item stays findable by other tools
    // (secret-tool lookup service com.pellow.Keyloft account database-password).
    static const SecretSchema value = {"com.pellow.Keyloft.DatabasePassword",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return value;
}

// The item's name in the keyring's own windows, in the language shown when it was saved.
constexpr const char* label = QT_TRANSLATE_NOOP("keyloft::LibsecretStore", "Keyloft master password");

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes()
{
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>("com.pellow.Keyloft"));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>("database-password"));
    return Attributes(table);
}

// Throws the GLib error as a SecretStoreError, without the D-Bus error name prefix.
[[noreturn]] void raise(GError* error)
{
    if (error == nullptr) throw SecretStoreError(0, QString());
    g_dbus_error_strip_remote_error(error);
    SecretStoreError failure(error->code, QString::fromUtf8(error->message));
    g_error_free(error);
    throw failure;
}

} // namespace

LibsecretStore::~LibsecretStore()
{
    if (service_ == nullptr) return;
    g_object_unref(service_);
    // Drops libsecret's shared proxy too, so a later store connects to the bus afresh.
    secret_service_disconnect();
}

SecretService* LibsecretStore::service()
{
    if (service_ != nullptr) return service_;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) raise(error);
    // GLib ends the process when the shared session bus connection closes; a password
    // manager losing its keyring must fail the call instead.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
    service_ = service;
    return service_;
}

LibsecretStore::Presence LibsecretStore::presence()
{
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK the search reports locked items as they are, no prompt.
    GList* items =
        secret_service_search_sync(service(), &schema(), attributes().get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) raise(error);
    Presence presence = Presence::absent;
    for (GList* item = items; item != nullptr; item = item->next)
        presence = secret_item_get_locked(SECRET_ITEM(item->data)) ? Presence::locked : Presence::unlocked;
    g_list_free_full(items, g_object_unref);
    return presence;
}

bool LibsecretStore::contains()
{
    try {
        return presence() != Presence::absent;
    } catch (const SecretStoreError&) {
        return false;
    }
}

std::optional<kdbx::SecureString> LibsecretStore::read()
{
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(service(), &schema(), attributes().get(), nullptr, &error);
    if (error != nullptr) raise(error);
    // The keyring answers a dismissed unlock prompt with no value at all, which the
    // user chose: no password, and nothing to report.
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    kdbx::SecureString secret(bytes, length);
    // libsecret keeps the value in wiped memory of its own.
    secret_value_unref(value);
    return secret;
}

void LibsecretStore::write(const kdbx::SecureString& secret)
{
    SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    GError* error = nullptr;
    const QByteArray shownLabel = QCoreApplication::translate("keyloft::LibsecretStore", label).toUtf8();
    const gboolean stored =
        secret_service_store_sync(service(), &schema(), attributes().get(), SECRET_COLLECTION_DEFAULT,
                                  shownLabel.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) raise(error);
}

void LibsecretStore::remove()
{
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_service_clear_sync(service(), &schema(), attributes().get(), nullptr, &error);
    if (error != nullptr) raise(error);
}

bool LibsecretStore::biometricsAvailable() const
{
    return false;
}

} // namespace keyloft
