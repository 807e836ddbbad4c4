#include "app/sheets/NewLocalDirectoryViewController.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/Extensions/Localize.h"
#include "app/Extensions/TrimmedOfSpaces.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "platform/FileDescriptor.h"

namespace quorvel {

namespace {

constexpr char kCreationError[] = "LocalFolderCreationErr";
constexpr char kAlertIcon[] = "NSInfo";

QString text(const char* key) { return QString::fromStdString(localize(key)); }

// Makes the folder `name` in `folder`; 0, or the errno of the failure. A "/"
// in the name separates folders that must exist already, of which only the
// last one is made; an existing entry of that name is a failure (EEXIST).
int makeFolder(const std::filesystem::path& folder, const QString& name) {
    const QByteArray encoded = QFile::encodeName(name);
    // The system reads a path up to its first NUL: the name would lose its
    // end and another folder would be made.
    if (encoded.contains('\0')) return EINVAL;
    // Appended, never joined as a path: slashes at the start, or doubled,
    // separate nothing. "." and ".." would lead elsewhere than the folder.
    std::vector<std::string> components;
    const std::string_view typed(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    for (std::size_t start = 0; start <= typed.size();) {
        const std::size_t end = std::min(typed.find('/', start), typed.size());
        const std::string_view component = typed.substr(start, end - start);
        if (component == "." || component == "..") return EINVAL;
        if (!component.empty()) components.emplace_back(component);
        start = end + 1;
    }
    if (components.empty()) return EINVAL;
    // Each folder on the way is entered by its descriptor and never through
    // a link: a link could lead out of the folder on show.
    std::optional<ostrelcomm::FileDescriptor> parent;
    parent.emplace(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent->get() < 0) return errno;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = ::openat(parent->get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return errno;
        parent.emplace(next);
    }
    return ::mkdirat(parent->get(), components.back().c_str(), 0777) == 0 ? 0 : errno;
}

}  // namespace

NewLocalDirectoryViewController::NewLocalDirectoryViewController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("createLocalDirectory"));
    buildView();
    viewDidLoad();
}

void NewLocalDirectoryViewController::buildView() {
    setWindowTitle(text("NewLocalFolderSheetTitle"));

    newFolderName_ = new QLineEdit(this);
    newFolderName_->setObjectName(QStringLiteral("newFolderName"));
    cancelButton_ = new QPushButton(text("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    confirmPushButton_ = new QPushButton(text("Create"), this);
    confirmPushButton_->setObjectName(QStringLiteral("confirmPushButton"));
    confirmPushButton_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(text("NewFolderNameLabel"), newFolderName_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmPushButton_);
    auto* sheet = new QVBoxLayout(this);
    sheet->addWidget(new QLabel(text("NewLocalFolderMessage"), this));
    sheet->addLayout(form);
    sheet->addLayout(buttons);
    setMinimumWidth(380);

    connect(confirmPushButton_, &QPushButton::clicked, this, &NewLocalDirectoryViewController::confirmFolderCreation);
    connect(cancelButton_, &QPushButton::clicked, this, &NewLocalDirectoryViewController::closeFolderPopup);
}

void NewLocalDirectoryViewController::viewDidLoad() {
    confirmPushButton_->setEnabled(false);
    connect(newFolderName_, &QLineEdit::textChanged, this, &NewLocalDirectoryViewController::controlTextDidChange);
}

void NewLocalDirectoryViewController::controlTextDidChange() {
    confirmPushButton_->setEnabled(!trimmedOfSpaces(newFolderName_->text()).isEmpty());
}

void NewLocalDirectoryViewController::confirmFolderCreation() {
    if (!confirmPushButton_->isEnabled()) return;
    Appwise& appwise = Appwise::shared();
    if (const int error = makeFolder(appwise.localPath(), newFolderName_->text())) {
        Appwise::runAlert(kCreationError, std::generic_category().message(error), kAlertIcon);
        return;
    }
    appwise.notifications()->post(kRefreshLocalFilesListNotification);
    done(0);
}

void NewLocalDirectoryViewController::closeFolderPopup() { done(0); }

void NewLocalDirectoryViewController::reject() { closeFolderPopup(); }

}  // namespace quorvel
