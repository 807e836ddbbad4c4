/*
 * Presents the remote rows as a flat three-column Qt table: a name with its kind icon, a size and
 * a modification date. Rows are read from the RemoteItemsTableContent given at construction, and
 * reload() wraps a change to them in a model reset so that views read everything anew. Every role
 * is answered by rebuilding the cell through remoteItemsCellData. Kind icons and their
 * shared-badge variants are built on first use and cached per kind. Rows whose items are held for
 * a cut on the pasteboard are drawn in a dimmer colour.
 */
#include "app/window/RemoteFilesTableModel.h"

#include <QBrush>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "app/Extensions/Formatters.h"
#include "app/Extensions/Image.h"
#include "app/Extensions/PlainToolTip.h"
#include "app/Extensions/SystemColor.h"
#include "app/utils/Pasteboard.h"

namespace quorvel {

namespace {

constexpr int kColumns = 3;
// The attribute string that marks an item as shared and earns its icon a badge.
constexpr char kSharedAttribute[] = "shared";

// The program's own images, whatever the desktop's theme: the rows look the
// same on every machine.
QImage makeKindImage(TableRemoteItemType type) {
    switch (type) {
        case TableRemoteItemType::ROOT: return namedImage(QStringLiteral("cautionIcon"));
        case TableRemoteItemType::FILE: return namedImage(QStringLiteral("GenericDocumentIcon"));
        case TableRemoteItemType::DIRECTORY: return namedImage(QStringLiteral("GenericFolderIcon"));
        case TableRemoteItemType::PEER: return namedImage(QStringLiteral("userIcon"));
        case TableRemoteItemType::SHARESDIR: return namedImage(QStringLiteral("sharedFolderIcon"));
    }
    // Reached only for a value outside the enumerators; the null image it returns makes data()
    // show no decoration.
    return {};
}

bool isShared(const std::vector<std::string>& attrib) {
    return std::find(attrib.begin(), attrib.end(), kSharedAttribute) != attrib.end();
}

}  // namespace

RemoteFilesTableModel::RemoteFilesTableModel(const RemoteItemsTableContent& rows, const Pasteboard& pasteboard,
                                             QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), pasteboard_(pasteboard) {}

void RemoteFilesTableModel::reload(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
}

const QImage& RemoteFilesTableModel::kindImage(TableRemoteItemType type) const {
    // Cached per kind and indexed by the enum's value: the first request builds the image, and
    // later ones return a reference to the same cached one.
    auto& image = kindImages_[static_cast<std::size_t>(type)];
    if (!image) image = makeKindImage(type);
    return *image;
}

CellDescription<QImage> RemoteFilesTableModel::remoteItemsCellData(
    const RemoteItemsTableContent::RemoteItemsTableItem& item, int column) const {
    switch (column) {
        case 0: {
            QImage icon = kindImage(item.type);
            if (isShared(item.attrib)) {
                // Also cached per kind, so the badge is composited once per type rather than once
                // per row drawn.
                auto& badged = badgedImages_[static_cast<std::size_t>(item.type)];
                if (!badged)
                    badged = addBadge(icon, namedImage(QStringLiteral("sharedBadge-icon")),
                                      systemColor(SystemColor::blue));
                icon = *badged;
            }
            return {icon, QString::fromStdString(item.name), QString::fromLatin1(kRemoteNameCellID)};
        }
        case 1:
            // Without a size, the cell's text is empty rather than "0 bytes".
            return {QImage(), item.fileSize ? Formatters::byteCount(*item.fileSize) : QString(),
                    QString::fromLatin1(kRemoteSizeCellID)};
        case 2:
            return {QImage(),
                    item.modificationDate ? Formatters::date(*item.modificationDate, Formatters::DateStyle::medium,
                                                             Formatters::DateStyle::short_)
                                          : QString(),
                    QString::fromLatin1(kRemoteModDateCellID)};
        default:
            return {};
    }
}

// A row is dimmed only while the pasteboard is in cut mode and holds this uuid; a pending copy
// leaves rows as they are.
bool RemoteFilesTableModel::isCut(const RemoteItemsTableContent::RemoteItemsTableItem& item) const {
    return pasteboard_.operationType() == Pasteboard::OperationType::remoteCut &&
           pasteboard_.uuidInPasteboard(item.uuid);
}

int RemoteFilesTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent index has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.content.size());
}

int RemoteFilesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant RemoteFilesTableModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows or columns get an empty variant instead of an out-of-bounds read.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
    const auto& item = rows_.content[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return remoteItemsCellData(item, index.column()).text;
        // The whole text, for a cell too narrow to show it all.
        case Qt::ToolTipRole: return plainToolTip(remoteItemsCellData(item, index.column()).text);
        case kCellIdentifierRole: return remoteItemsCellData(item, index.column()).identifier;
        case Qt::DecorationRole: {
            // Only the name column has an icon, so the size and date cells get no decoration.
            const QImage icon = remoteItemsCellData(item, index.column()).icon;
            if (icon.isNull()) return {};
            // An icon, so that the view draws it at its icon size.
            return QIcon(QPixmap::fromImage(
                tintedImage(icon, systemColor(isCut(item) ? SystemColor::tertiaryLabel : SystemColor::label))));
        }
        case Qt::ForegroundRole:
            return QBrush(systemColor(isCut(item) ? SystemColor::tertiaryLabel : SystemColor::label));
        case Qt::TextAlignmentRole: return fileTableAlignment(index.column());
        default: return {};
    }
}

QVariant RemoteFilesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return fileTableHeaderData(section, orientation, role);
}

}  // namespace quorvel
