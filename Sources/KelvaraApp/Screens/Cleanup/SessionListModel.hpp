#pragma once

#include "KelvaraApp/Model/AppModel.hpp"

#include <QAbstractItemModel>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

class AppModel;

// "<created> · <count> items · deleted for good <expiry>": when the session was made, what is still in
// it, and when it goes for good, relative to `now`.
QString sessionCaption(const vz::QuarantineSession& session, vz::Date now);
// The same with the count of unrestored entries already known.
QString sessionCaption(const vz::QuarantineSession& session, std::int64_t activeCount, vz::Date now);

// The quarantine sessions of the core as one tree: each session a parent row, its entries not
// yet restored the children, in manifest order. Nothing is copied out of the model's sessions: rows are
// read from them when shown, sessions and entries are handed out in batches as the view scrolls to them
// (`canFetchMore`/`fetchMore`), and a session's list of entries is worked out only when it is opened.
// A reread that gives back the very sessions shown changes nothing here.
class SessionListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { session, entry };
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind as int
        CaptionRole,                 // a session's "<created> · <count> items · deleted for good <expiry>"
        SizeRole,                    // qint64: the session's unrestored bytes, or the entry's size
        SizeTextRole,                // the same as the size text shown
        SessionIdRole,               // the session's identifier (entries give their session's)
        StoredNameRole,              // an entry's identifier within its session
        SymbolRole,                  // an entry's category symbol
        CreatedRole,                 // a session's "<created>", as its caption starts
        CopiedTextRole, // what Ctrl+C copies, as recorded: an entry's whole path, a session's source
    };
    // How many rows one fetch hands to the view: a few screens' worth.
    static constexpr int batch = 200;

    explicit SessionListModel(AppModel* model, QObject* parent = nullptr);

    // The moment expiries are measured from, read whenever a caption is shown (tests fix it).
    void setClock(std::function<vz::Date()> clock) { clock_ = std::move(clock); }

    Kind kind(const QModelIndex& index) const;
    // The session of a session row or of an entry row; null for an invalid index.
    const vz::QuarantineSession* session(const QModelIndex& index) const;
    // The entry of an entry row; null otherwise.
    const vz::QuarantineEntry* entry(const QModelIndex& index) const;
    // The row of the session with this identifier, fetching sessions until it is listed; invalid when none.
    QModelIndex sessionIndex(const std::string& id);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // What the tree knows of one session beyond the model's record: its figures once asked for, and its
    // unrestored entries once it is opened.
    struct Group {
        std::optional<std::int64_t> activeCount;
        std::optional<std::int64_t> totalSize;
        std::optional<std::vector<std::uint32_t>> active; // positions in `entries`
        int fetched = 0;
    };
    void reset();
    const std::vector<std::uint32_t>& active(int session) const;
    std::int64_t activeCount(int session) const;
    std::int64_t totalSize(int session) const;

    QPointer<AppModel> model_;
    SessionList shown_; // the core's sessions when last reset
    std::function<vz::Date()> clock_;
    mutable std::vector<Group> groups_;
    int fetchedSessions_ = 0;
};

} // namespace kelvara
