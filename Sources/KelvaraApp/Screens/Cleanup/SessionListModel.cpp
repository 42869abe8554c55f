/*
 * Presents the app model's quarantine sessions as a two-level tree: a row per session and, under
 * it, a row per entry not yet restored. Each index encodes its place in its internal id, so parent
 * and session need no lookup table. Sessions and entries reach the view in batches through
 * canFetchMore and fetchMore, and each session's active entry positions, count and size are worked
 * out on first read and kept until the sessions change. A change of the app model's sessions
 * resets the whole tree unless the new list equals the one shown.
 */
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include "VoradezEdad/Platform/DateFormat.hpp"

#include <algorithm>
#include <utility>

namespace kelvara {

namespace {

// Session rows carry 0 as their internal id, entry rows their session's row + 1.
constexpr quintptr sessionMark = 0;

} // namespace

// Builds the text under a session's title from its creation time, its active item count, the days
// until expiry as of now, and any problems found. A negative count is clamped to 0 before it is
// counted.
QString sessionCaption(const vz::QuarantineSession& session, std::int64_t activeCount, vz::Date now) {
    QString caption =
        QString::fromStdString(vz::DateFormat::abbreviatedDateTime(session.createdAt)) + " \u00B7 " +
        QString::fromStdString(
            counted(static_cast<std::uint64_t>(std::max<std::int64_t>(0, activeCount)), "item", "items")) +
        " \u00B7 deleted for good " +
        QString::fromStdString(vz::DateFormat::daysLeft(session.expiresAt, now));
    // What the quarantine found amiss: stored files it holds without a record (kept until the session is
    // deleted), recorded items whose copy is gone, and records it had to rebuild.
    if (!session.unrecorded.empty()) {
        caption += " \u00B7 " +
                   QString::fromStdString(vz::QuarantineText::unrecordedItems(session.unrecorded.size()));
    }
    if (!session.missing.empty()) {
        caption +=
            " \u00B7 " + QString::fromStdString(vz::QuarantineText::missingItems(session.missing.size()));
    }
    if (session.repaired) {
        caption += QStringLiteral(" \u00B7 records ") + vz::QuarantineText::repaired;
    }
    return caption;
}

// Counts the active entries afresh; the model's own rows pass their cached count instead.
QString sessionCaption(const vz::QuarantineSession& session, vz::Date now) {
    return sessionCaption(session, session.activeCount(), now);
}

// The clock is read each time a caption is asked for, so days left are measured when the row is
// read, not when the model was built.
SessionListModel::SessionListModel(AppModel* model, QObject* parent)
    : QAbstractItemModel(parent), model_(model), clock_([] { return std::chrono::system_clock::now(); }) {
    // At once, not queued: the rows read the model's sessions, which have just been replaced.
    connect(model, &AppModel::sessionsChanged, this, &SessionListModel::reset);
    // One empty group per session: nothing of a session is listed, counted or fetched before it is
    // asked for.
    shown_ = model->sessions();
    groups_.resize(shown_.size());
}

void SessionListModel::reset() {
    static const SessionList none;
    const SessionList& sessions = model_ ? model_->sessions() : none;
    if (sessions == shown_) {
        return; // the same sessions, none read again: the rows, what is open and where the list is stay
    }
    beginResetModel();
    // A session read again may have been held by this list alone; it is freed on the pool.
    releaseOnPool(std::exchange(shown_, sessions));
    // Caches and fetched counts belong to rows of the old list, so all are dropped and the view
    // fetches again from the start.
    groups_.assign(shown_.size(), Group{});
    fetchedSessions_ = 0;
    endResetModel();
}

SessionListModel::Kind SessionListModel::kind(const QModelIndex& index) const {
    return index.internalId() == sessionMark ? Kind::session : Kind::entry;
}

const vz::QuarantineSession* SessionListModel::session(const QModelIndex& index) const {
    if (!index.isValid() || !model_) {
        return nullptr;
    }
    // For an entry the session row is its internal id less one: id 3 means session row 2. A row
    // past the shown list gives nullptr.
    const auto row =
        static_cast<std::size_t>(kind(index) == Kind::session ? index.row() : int(index.internalId() - 1));
    return row < shown_.size() ? shown_[row].get() : nullptr;
}

const vz::QuarantineEntry* SessionListModel::entry(const QModelIndex& index) const {
    if (!index.isValid() || kind(index) != Kind::entry) {
        return nullptr;
    }
    const auto* owner = session(index);
    if (!owner) {
        return nullptr;
    }
    // Entry rows count only unrestored entries, so the row goes through the active positions: with
    // entries [restored, b, c] the positions are [1, 2] and row 0 is b.
    const auto& positions = active(static_cast<int>(index.internalId() - 1));
    const auto row = static_cast<std::size_t>(index.row());
    return row < positions.size() ? &owner->entries[positions[row]] : nullptr;
}

// Fetches session batches until the row is among the fetched ones, since index refuses rows not
// yet fetched; an unknown id or a gone app model gives an invalid index.
QModelIndex SessionListModel::sessionIndex(const std::string& id) {
    if (!model_) {
        return {};
    }
    const auto found =
        std::find_if(shown_.begin(), shown_.end(), [&](const auto& session) { return session->id == id; });
    if (found == shown_.end()) {
        return {};
    }
    const int row = static_cast<int>(found - shown_.begin());
    while (fetchedSessions_ <= row && canFetchMore({})) {
        fetchMore({});
    }
    return index(row, 0);
}

// Worked out on the first call for a session and kept until reset replaces the groups.
const std::vector<std::uint32_t>& SessionListModel::active(int session) const {
    Group& group = groups_[static_cast<std::size_t>(session)];
    if (!group.active) {
        const auto& entries = shown_[static_cast<std::size_t>(session)]->entries;
        std::vector<std::uint32_t> positions;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].restored) {
                positions.push_back(static_cast<std::uint32_t>(i));
            }
        }
        group.active = std::move(positions);
    }
    return *group.active;
}

// Like active, the count and the total size below are computed once per session and cached in its
// group.
std::int64_t SessionListModel::activeCount(int session) const {
    Group& group = groups_[static_cast<std::size_t>(session)];
    if (!group.activeCount) {
        group.activeCount = shown_[static_cast<std::size_t>(session)]->activeCount();
    }
    return *group.activeCount;
}

std::int64_t SessionListModel::totalSize(int session) const {
    Group& group = groups_[static_cast<std::size_t>(session)];
    if (!group.totalSize) {
        group.totalSize = shown_[static_cast<std::size_t>(session)]->totalSize();
    }
    return *group.totalSize;
}

// Rows not yet fetched fail this range check, so the view cannot reach them before fetchMore
// inserts them.
QModelIndex SessionListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, 0, sessionMark);
    }
    // The child carries its parent's row plus one, which keeps it apart from the session mark 0.
    return createIndex(row, 0, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex SessionListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || kind(child) == Kind::session) {
        return {};
    }
    return createIndex(static_cast<int>(child.internalId() - 1), 0, sessionMark);
}

// Entries report no children, keeping the tree two levels deep.
int SessionListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return fetchedSessions_;
    }
    if (kind(parent) != Kind::session || parent.column() != 0) {
        return 0;
    }
    return groups_[static_cast<std::size_t>(parent.row())].fetched;
}

int SessionListModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool SessionListModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        // The root reports children whenever there are sessions, even before any are fetched, so
        // the view asks for the first batch.
        return !groups_.empty();
    }
    // Every session opens, an emptied one onto nothing.
    return kind(parent) == Kind::session;
}

bool SessionListModel::canFetchMore(const QModelIndex& parent) const {
    if (!model_) {
        return false;
    }
    if (!parent.isValid()) {
        return static_cast<std::size_t>(fetchedSessions_) < groups_.size();
    }
    if (kind(parent) != Kind::session) {
        return false;
    }
    const auto& group = groups_[static_cast<std::size_t>(parent.row())];
    // A group whose active entries are not yet listed answers yes without listing them; fetchMore
    // then works them out and may find none.
    return !group.active || static_cast<std::size_t>(group.fetched) < group.active->size();
}

void SessionListModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    if (!parent.isValid()) {
        // At most one batch of the sessions still unfetched: if 7 remain and the batch is larger,
        // rows for all 7 are inserted.
        const int more = std::min<int>(batch, static_cast<int>(groups_.size()) - fetchedSessions_);
        beginInsertRows({}, fetchedSessions_, fetchedSessions_ + more - 1);
        fetchedSessions_ += more;
        endInsertRows();
        return;
    }
    auto& group = groups_[static_cast<std::size_t>(parent.row())];
    const int available = static_cast<int>(active(parent.row()).size());
    const int more = std::min(batch, available - group.fetched);
    // A session whose entries are all restored, or all already fetched, inserts nothing, so no
    // empty insertion is signalled.
    if (more <= 0) {
        return;
    }
    beginInsertRows(parent, group.fetched, group.fetched + more - 1);
    group.fetched += more;
    endInsertRows();
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    const auto* owner = session(index);
    if (!owner) {
        return {};
    }
    if (kind(index) == Kind::session) {
        const int row = index.row();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // "Uninstall: <app>" carries a bundle's file name, "Schedule: <rule>" a name read from a file.
            return shownName(owner->trigger.label());
        // Copying gives the label as stored, while display and accessibility get the shown name.
        case CopiedTextRole:
            return QString::fromStdString(owner->trigger.label());
        case KindRole:
            return static_cast<int>(Kind::session);
        case CaptionRole:
            return sessionCaption(*owner, activeCount(row), clock_());
        case Qt::AccessibleDescriptionRole:
            // The accessible description joins the caption and the total size, which the row shows
            // apart.
            return sessionCaption(*owner, activeCount(row), clock_()) + QStringLiteral(", ") +
                   QString::fromStdString(vz::ByteFormat::string(totalSize(row)));
        case CreatedRole:
            return QString::fromStdString(vz::DateFormat::abbreviatedDateTime(owner->createdAt));
        case SizeRole:
            return static_cast<qint64>(totalSize(row));
        case SizeTextRole:
            return QString::fromStdString(vz::ByteFormat::string(totalSize(row)));
        case SessionIdRole:
            return QString::fromStdString(owner->id);
        default:
            return {};
        }
    }
    const auto* item = entry(index);
    if (!item) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Paths are shortened against the home folder; with the app model gone an empty home is
        // passed.
        return shownPath(item->originalPath, model_ ? model_->paths().home : std::string());
    case Qt::ToolTipRole: // the whole path when the row cuts it
        return plainToolTip(shownPath(item->originalPath, model_ ? model_->paths().home : std::string()));
    case CopiedTextRole:
        return QString::fromStdString(item->originalPath);
    case KindRole:
        return static_cast<int>(Kind::entry);
    case SizeRole:
        return static_cast<qint64>(item->size);
    case SizeTextRole:
        return QString::fromStdString(vz::ByteFormat::string(item->size));
    case SessionIdRole:
        return QString::fromStdString(owner->id);
    case StoredNameRole:
        return QString::fromStdString(item->storedName);
    case SymbolRole:
        return QString::fromStdString(vz::systemImage(item->category));
    default:
        return {};
    }
}

// Valid rows are enabled only, never selectable or editable, so clicks are left to the delegate.
Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace kelvara
