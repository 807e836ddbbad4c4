/*
 * Builds and runs the account dialog: five tabs made by buildView, then wired by viewDidLoad,
 * which connects to the fast bridge's signals and sends the first requests for the profile, the
 * login activities and the trusted users. Replies arrive as bridge signals on this window; they
 * fill the labels, or replace the rows that the two UserProfileTableSource models read back
 * through numberOfRows and tableViewCell. Adding a trusted user runs a camera capture whose QR
 * reader hands the texts it reads to a queue of confirmation alerts, and each capture's number
 * keeps a stopped capture's late results from counting. The security tab changes the password and
 * keeps the keyring and login-type settings in step through changeSetup; closeSheet drops every
 * observer once.
 */
#include "app/account/UserProfileViewController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "app/Extensions/Formatters.h"
#include "app/Extensions/Image.h"
#include "app/Extensions/Localize.h"
#include "app/Extensions/QuorvelCredentials.h"
#include "app/Extensions/SecretText.h"
#include "app/Extensions/SystemColor.h"
#include "app/Extensions/TrimmedOfSpaces.h"
#include "app/account/LevelIndicator.h"
#include "app/account/QrCodeWriter.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/utils/BiometricAuthentication.h"
#include "app/utils/PasswordStrength.h"
#include "app/utils/RunOnMain.h"
#include "app/utils/ShowCommError.h"
#include "platform/SystemLog.h"
#include "securestore/AppleSecureStore.h"
#include "securestore/GenericPasswordQueryable.h"
#include "shares/ShareNotifications.h"
#include "user/UserNotifications.h"

namespace quorvel {

namespace {

using ostrelcomm::UserSessionData;
using Formatters::DateStyle;

// Localizes with localize's one-argument form and converts to QString; a key with no entry comes
// back as the key itself, so a missing text shows up as its key on screen.
QString text(const char* key) { return QString::fromStdString(localize(key)); }

// Trust codes are read back as ASCII text: a name beyond it makes a code no
// reader takes.
bool isAscii(std::string_view text) {
    // The cast matters: where char is signed, a UTF-8 byte such as 0xC3 (the start of "é") is
    // negative and would pass a plain < 0x80 test; as unsigned char it is 195 and fails. An empty
    // text has no byte to fail, so it counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The height of the camera's image beside the add button, in
// device-independent pixels.
constexpr int kCameraImageSide = 24;

// The engine is looked up afresh on each call, so every request goes to whichever engine Appwise
// holds for that task at that moment.
ostrelcomm::SrvComm& engine(CommTasks task) { return *Appwise::shared().engine(task); }

// Every observer in this window connects to this one bridge, the fast task's, so profile,
// activity, trust, deletion and password replies all come from it.
EngineBridge& fastBridge() { return Appwise::shared().bridge(CommTasks::fastTask); }

// The tabs, by the identifier each keeps as its data, with their title keys.
struct TabEntry {
    const char* identifier;
    const char* titleKey;
    UserProfileViewController::SelectedTab tab;
};
// The order here is the order of the tabs on screen; the identifier is stored as each tab's data,
// and tabViewDidSelect maps it back to a SelectedTab.
constexpr TabEntry kTabs[] = {
    {"Profile", "ProfileTab", UserProfileViewController::SelectedTab::profile},
    {"Usage", "UsageTab", UserProfileViewController::SelectedTab::usage},
    {"Activities", "ActivitiesTab", UserProfileViewController::SelectedTab::activities},
    {"Trusts", "TrustsTab", UserProfileViewController::SelectedTab::trusts},
    {"Security", "SecurityTab", UserProfileViewController::SelectedTab::security},
};

// The label of each choice of scActivityRecordQuantity, in the order of
// activitiesScales.
constexpr const char* kScaleKeys[] = {"ActivitiesScale20", "ActivitiesScale50", "ActivitiesScale100",
                                      "ActivitiesScaleAll"};
// Fails the build if a scale is added without its label, or the reverse: the combo box index is
// used directly as an index into activitiesScales.
static_assert(std::size(kScaleKeys) == UserProfileViewController::activitiesScales.size());

// A label for a text that comes from the user or a server: never markup.
QLabel* plainLabel(QWidget* parent, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // Plain text, so a user name or a plan name such as "<b>x</b>" shows exactly as written
    // instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLineEdit* passwordField(QWidget* parent, const char* objectName) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    // Echo mode Password only masks what is shown; the field's text is still read in full by
    // secretOf and by the match checks.
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// A busy bar: it animates while shown.
QProgressBar* spinner(QWidget* parent, const char* objectName) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(objectName));
    // A range of 0 to 0 makes Qt draw an indeterminate, moving bar instead of a percentage; the
    // bar starts hidden and startSpinner shows it.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(80);
    bar->setHidden(true);
    return bar;
}

// Each table reads its rows from the source it is given; rows are selected whole and one at a
// time, which removeTrustedUser relies on when it reads only the first selected row.
QTableView* tableView(QWidget* parent, const char* objectName, UserProfileTableSource* source) {
    auto* table = new QTableView(parent);
    table->setObjectName(QString::fromLatin1(objectName));
    table->setModel(source);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Read-only: the cells come from server data that the window replaces as a whole, never from
    // edits made in place.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setHighlightSections(false);
    return table;
}

}  // namespace

// The camera provider is made before buildView, so it exists for viewDidLoad's setupCamera;
// viewDidLoad runs last because it uses the widgets buildView makes.
UserProfileViewController::UserProfileViewController(QWidget* parent)
    : QDialog(parent), captureSession_(makeCameraProvider()) {
    setObjectName(QStringLiteral("userProfile"));
    buildView();
    viewDidLoad();
}

UserProfileViewController::~UserProfileViewController() {
    // A window that goes without closing (its parent went first) still lets
    // the camera go before its widgets.
    captureSession_->stop();
    // Dropped after the camera has stopped, so no new frame can reach the reader while it is
    // destroyed.
    qrCodeDetector_.reset();
    // The widgets outlive this part of the window by a little: a table hidden
    // as they go must not ask it for rows any more.
    tblActivity_->setModel(nullptr);
    tblTrustedUser_->setModel(nullptr);
}

// --- view --------------------------------------------------------------------------------

void UserProfileViewController::buildView() {
    setWindowTitle(text("AccountWindowTitle"));

    // Both sources call back into this window for their rows and cells; numberOfRows and
    // tableViewCell tell the two tables apart by the name each source was given.
    activitySource_ = new UserProfileTableSource(
        QString::fromLatin1(kActivityTable),
        {text("ActivityDateColumn"), text("ActivityResultColumn"), text("ActivityDetailsColumn")},
        [this](const QString& table) { return numberOfRows(table); },
        [this](const QString& table, int column, int row) { return tableViewCell(table, column, row); }, this);
    // One column only: trustedUserCell fills column 0 with the peer's user name and gives any
    // other column an empty cell.
    trustedUsersSource_ = new UserProfileTableSource(
        QString::fromLatin1(kTrustedUsersTable), {text("TrustedUserColumn")},
        [this](const QString& table) { return numberOfRows(table); },
        [this](const QString& table, int column, int row) { return tableViewCell(table, column, row); }, this);

    tabView_ = new QTabWidget(this);
    tabView_->setObjectName(QStringLiteral("tabView"));
    tabView_->setDocumentMode(false);
    // The pages are built in kTabs order, so the tab index and the kTabs index match.
    for (const TabEntry& entry : kTabs) {
        QWidget* page = nullptr;
        switch (entry.tab) {
            case SelectedTab::profile:
                page = buildProfileTab();
                break;
            case SelectedTab::usage:
                page = buildUsageTab();
                break;
            case SelectedTab::activities:
                page = buildActivitiesTab();
                break;
            case SelectedTab::trusts:
                page = buildTrustsTab();
                break;
            case SelectedTab::security:
                page = buildSecurityTab();
                break;
        }
        const int index = tabView_->addTab(page, text(entry.titleKey));
        // The identifier, not the index or the localized title, is what tabViewDidSelect compares,
        // so a translated title does not affect it.
        tabView_->tabBar()->setTabData(index, QString::fromLatin1(entry.identifier));
    }

    btnClose_ = new QPushButton(text("Close"), this);
    btnClose_->setObjectName(QStringLiteral("btnClose"));
    // Not an automatic default button, so Return pressed in a password field does not close the
    // window.
    btnClose_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose_);

    auto* window = new QVBoxLayout(this);
    window->addWidget(tabView_);
    window->addLayout(buttons);
    // Only the starting size; the layouts still decide how far the window can shrink.
    resize(680, 480);

    connect(btnClose_, &QPushButton::clicked, this, &UserProfileViewController::doClose);
}

QWidget* UserProfileViewController::buildProfileTab() {
    auto* page = new QWidget;
    lblUsername_ = plainLabel(page, "lblUsername");
    lblCurrentPlan_ = plainLabel(page, "lblCurrentPlan");
    lblPlanExpiry_ = plainLabel(page, "lblPlanExpiry");
    lblMemberSince_ = plainLabel(page, "lblMemberSince");
    auto* form = new QFormLayout;
    form->addRow(text("UsernameTitle"), lblUsername_);
    form->addRow(text("CurrentPlanTitle"), lblCurrentPlan_);
    form->addRow(text("PlanExpiryTitle"), lblPlanExpiry_);
    form->addRow(text("MemberSinceTitle"), lblMemberSince_);

    auto* deletion = new QGroupBox(text("DeleteProfileTitle"), page);
    auto* explanation = new QLabel(text("DeleteProfileHint"), deletion);
    explanation->setWordWrap(true);
    deleteProfilePassword_ = passwordField(deletion, "deleteProfilePassword");
    deleteProfilePassword_->setPlaceholderText(text("DeleteProfilePasswordPlaceholder"));
    btnDeleteProfile_ = new QPushButton(text("DeleteProfileButton"), deletion);
    btnDeleteProfile_->setObjectName(QStringLiteral("btnDeleteProfile"));
    btnDeleteProfile_->setAutoDefault(false);
    // Stays disabled until controlTextDidChange sees a password in the deletion field that is more
    // than spaces.
    btnDeleteProfile_->setEnabled(false);
    delProfProgressSpinner_ = spinner(deletion, "delProfProgressSpinner");
    auto* row = new QHBoxLayout;
    row->addWidget(deleteProfilePassword_, 1);
    row->addWidget(delProfProgressSpinner_);
    row->addWidget(btnDeleteProfile_);
    auto* deletionLayout = new QVBoxLayout(deletion);
    deletionLayout->addWidget(explanation);
    deletionLayout->addLayout(row);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addStretch();
    layout->addWidget(deletion);

    // The click only asks for confirmation; the deletion itself is sent from the answer to the
    // alert.
    connect(btnDeleteProfile_, &QPushButton::clicked, this, &UserProfileViewController::deleteAllData);
    return page;
}

QWidget* UserProfileViewController::buildUsageTab() {
    auto* page = new QWidget;
    lblFilesAndFolder_ = plainLabel(page, "lblFilesAndFolder");
    cliUsedSpace_ = new LevelIndicator(page);
    cliUsedSpace_->setObjectName(QStringLiteral("cliUsedSpace"));
    lblUsedSpace_ = plainLabel(page, "lblUsedSpace");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblFilesAndFolder_);
    layout->addSpacing(12);
    layout->addWidget(cliUsedSpace_);
    layout->addWidget(lblUsedSpace_);
    layout->addStretch();
    return page;
}

QWidget* UserProfileViewController::buildActivitiesTab() {
    auto* page = new QWidget;
    scActivityRecordQuantity_ = new QComboBox(page);
    scActivityRecordQuantity_->setObjectName(QStringLiteral("scActivityRecordQuantity"));
    // Added in kScaleKeys order, so item i carries the label of activitiesScales[i].
    for (const char* key : kScaleKeys) scActivityRecordQuantity_->addItem(text(key));
    activityLoadingSpinner_ = spinner(page, "activityLoadingSpinner");
    tblActivity_ = tableView(page, "tblActivity", activitySource_);
    // Widths for the date and result columns; the details column takes what is left, as the last
    // section stretches.
    tblActivity_->horizontalHeader()->resizeSection(0, 260);
    tblActivity_->horizontalHeader()->resizeSection(1, 130);

    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(text("ActivitiesScaleLabel"), page));
    choice->addWidget(scActivityRecordQuantity_);
    choice->addStretch();
    choice->addWidget(activityLoadingSpinner_);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(choice);
    layout->addWidget(tblActivity_);

    // activated: the user's choice only, not the window's own selection at load.
    connect(scActivityRecordQuantity_, &QComboBox::activated, this, &UserProfileViewController::loadActivityRecords);
    return page;
}

QWidget* UserProfileViewController::buildTrustsTab() {
    auto* page = new QWidget;
    qrCodeImageView_ = plainLabel(page, "qrCodeImageView");
    // A fixed square, so the QR image, or the words shown when there is none, never moves the
    // trusted-users side as it changes.
    qrCodeImageView_->setFixedSize(150, 150);
    qrCodeImageView_->setAlignment(Qt::AlignCenter);
    // Words stand in its place for a name no code can carry.
    qrCodeImageView_->setWordWrap(true);
    auto* ownCode = new QVBoxLayout;
    auto* ownCodeTitle = new QLabel(text("OwnTrustCodeTitle"), page);
    ownCodeTitle->setWordWrap(true);
    ownCode->addWidget(ownCodeTitle);
    ownCode->addWidget(qrCodeImageView_);
    ownCode->addStretch();

    tblTrustedUser_ = tableView(page, "tblTrustedUser", trustedUsersSource_);
    btnAddTrustedUser_ = new QPushButton(text("Add trusted user"), page);
    btnAddTrustedUser_->setObjectName(QStringLiteral("btnAddTrustedUser"));
    btnAddTrustedUser_->setAutoDefault(false);
    // Checkable, so it can show a running capture as pressed in; setCaptureInProgress keeps its
    // checked state in step with the capture.
    btnAddTrustedUser_->setCheckable(true);
    // Enabled by setupCameraUI only when a default camera was found.
    btnAddTrustedUser_->setEnabled(false);
    imgCameraAvailability_ = new QLabel(page);
    imgCameraAvailability_->setObjectName(QStringLiteral("imgCameraAvailability"));
    auto* frame = new QFrame(page);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setMinimumSize(200, 150);
    qrCodeFrameView_ = frame;
    qrCodeFrameView_->setObjectName(QStringLiteral("qrCodeFrameView"));
    // The selector names the frame's object, so the border is drawn on the frame alone and not on
    // the preview widget placed inside it.
    qrCodeFrameView_->setStyleSheet(
        QStringLiteral("#qrCodeFrameView { border: 1px solid %1; }").arg(systemColor(SystemColor::gray).name()));
    // The camera's picture, once there is one, fills the frame.
    auto* preview = new QVBoxLayout(qrCodeFrameView_);
    // One pixel of margin keeps the frame's border visible around the preview that fills it.
    preview->setContentsMargins(1, 1, 1, 1);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(btnAddTrustedUser_);
    addRow->addWidget(imgCameraAvailability_);
    addRow->addStretch();
    auto* trusted = new QVBoxLayout;
    trusted->addWidget(tblTrustedUser_, 1);
    trusted->addLayout(addRow);
    trusted->addWidget(qrCodeFrameView_);

    auto* layout = new QHBoxLayout(page);
    layout->addLayout(ownCode);
    layout->addLayout(trusted, 1);

    connect(btnAddTrustedUser_, &QPushButton::clicked, this, &UserProfileViewController::addTrustedUser);
    return page;
}

QWidget* UserProfileViewController::buildSecurityTab() {
    auto* page = new QWidget;
    oldDataAccessPassword_ = passwordField(page, "oldDataAccessPassword");
    newDataAccessPassword_ = passwordField(page, "newDataAccessPassword");
    newDataAccessPasswordCheck_ = passwordField(page, "newDataAccessPasswordCheck");
    newDataAccessPwStrengthIndicator_ = plainLabel(page, "newDataAccessPwStrengthIndicator");
    newDataAccessPwEqualityIndicator_ = plainLabel(page, "newDataAccessPwEqualityIndicator");
    btnChangeDataAccessPassword_ = new QPushButton(text("ChangePasswordButton"), page);
    btnChangeDataAccessPassword_->setObjectName(QStringLiteral("btnChangeDataAccessPassword"));
    btnChangeDataAccessPassword_->setAutoDefault(false);
    // Enabled by controlTextDidChange whenever the two new-password fields hold the same text.
    btnChangeDataAccessPassword_->setEnabled(false);
    secProgressSpinner_ = spinner(page, "secProgressSpinner");

    auto* newRow = new QHBoxLayout;
    newRow->addWidget(newDataAccessPassword_, 1);
    newRow->addWidget(newDataAccessPwStrengthIndicator_);
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(newDataAccessPasswordCheck_, 1);
    checkRow->addWidget(newDataAccessPwEqualityIndicator_);
    auto* changeRow = new QHBoxLayout;
    changeRow->addStretch();
    changeRow->addWidget(secProgressSpinner_);
    changeRow->addWidget(btnChangeDataAccessPassword_);
    auto* passwordBox = new QGroupBox(text("ChangePasswordTitle"), page);
    auto* form = new QFormLayout;
    form->addRow(text("OldPasswordLabel"), oldDataAccessPassword_);
    form->addRow(text("NewPasswordLabel"), newRow);
    form->addRow(text("RepeatPasswordLabel"), checkRow);
    auto* passwordLayout = new QVBoxLayout(passwordBox);
    passwordLayout->addLayout(form);
    passwordLayout->addLayout(changeRow);

    auto* credentialsBox = new QGroupBox(text("StoredCredentialsTitle"), page);
    cbCredentialsInKeyring_ = new QCheckBox(text("CredentialsInKeyringOption"), credentialsBox);
    cbCredentialsInKeyring_->setObjectName(QStringLiteral("cbCredentialsInKeyring"));
    rbAutoAccessAtStartup_ = new QRadioButton(text("AutoAccessAtStartupOption"), credentialsBox);
    rbAutoAccessAtStartup_->setObjectName(QStringLiteral("rbAutoAccessAtStartup"));
    rbBiometricLogin_ = new QRadioButton(text("BiometricLoginOption"), credentialsBox);
    rbBiometricLogin_->setObjectName(QStringLiteral("rbBiometricLogin"));
    auto* credentialsLayout = new QVBoxLayout(credentialsBox);
    credentialsLayout->addWidget(cbCredentialsInKeyring_);
    credentialsLayout->addWidget(rbAutoAccessAtStartup_);
    credentialsLayout->addWidget(rbBiometricLogin_);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(passwordBox);
    layout->addWidget(credentialsBox);
    layout->addStretch();

    connect(btnChangeDataAccessPassword_, &QPushButton::clicked, this,
            &UserProfileViewController::changeDataAccessPassword);
    // clicked, not toggled: the setChecked calls in adjustLoginButtons do not emit clicked, so
    // setting the box from the settings never stores or removes credentials again.
    connect(cbCredentialsInKeyring_, &QCheckBox::clicked, this,
            &UserProfileViewController::changeCredentialsInKeyring);
    // The group is parented to the box, so it is deleted with the widgets; buttonClicked, like
    // clicked, fires only for the user's own clicks.
    loginTypeGroup_ = new QButtonGroup(credentialsBox);
    loginTypeGroup_->setExclusive(true);
    loginTypeGroup_->addButton(rbAutoAccessAtStartup_);
    loginTypeGroup_->addButton(rbBiometricLogin_);
    connect(loginTypeGroup_, &QButtonGroup::buttonClicked, this, &UserProfileViewController::loginTypeChanged);
    return page;
}

// --- loading -----------------------------------------------------------------------------

void UserProfileViewController::viewDidLoad() {
    // The tab view and the tables were given to this window as they were made.
    connect(tabView_, &QTabWidget::currentChanged, this, &UserProfileViewController::tabViewDidSelect);

    // The observers are connected before the first requests below go out, so no reply can arrive
    // with nothing listening for it.
    trustedUsersObservers(true);
    activitiesObserver(true);
    securityObservers(true);
    deleteProfileObserver(true);

    // The radio buttons and keyring box are set from the settings before the window is shown,
    // through adjustLoginButtons.
    setupSecurityControls();

    // Index 0 is the first scale, labelled by "ActivitiesScale20"; the request asks for entries
    // from 0 up to activitiesScales[0].
    scActivityRecordQuantity_->setCurrentIndex(0);
    doGetActivities(0, activitiesScales.at(static_cast<std::size_t>(scActivityRecordQuantity_->currentIndex())));

    // Only whether a default camera exists is checked here; whether it can really start is learnt
    // when a capture starts.
    setupCameraUI(setupCamera());

    connect(deleteProfilePassword_, &QLineEdit::textChanged, this,
            [this] { controlTextDidChange(deleteProfilePassword_); });

    // getUserProfile connects its own observer before it sends the request; the trusted users'
    // reply reaches trustsListed, connected above.
    getUserProfile();
    engine(CommTasks::fastTask).shares_getTrustedUsers();
}

// --- frame -------------------------------------------------------------------------------

void UserProfileViewController::tabViewDidSelect(int index) {
    // A tab with no stored identifier gives an empty string, which matches no entry and leaves
    // selectedTab_ as it was.
    const QString identifier = tabView_->tabBar()->tabData(index).toString();
    for (const TabEntry& entry : kTabs) {
        if (identifier == QLatin1String(entry.identifier)) {
            selectedTab_ = entry.tab;
            return;
        }
    }
}

// A name that matches neither table gives 0 rows, so a source with an unknown name shows an empty
// table.
int UserProfileViewController::numberOfRows(const QString& table) const {
    if (table == QLatin1String(kActivityTable)) return static_cast<int>(usersActivities_.size());
    if (table == QLatin1String(kTrustedUsersTable)) return static_cast<int>(trusts_.size());
    return 0;
}

// Negative indexes are refused here; the cell functions refuse rows beyond the current list, which
// may just have been replaced.
std::optional<TableCell> UserProfileViewController::tableViewCell(const QString& table, int column, int row) const {
    if (column < 0 || row < 0) return std::nullopt;
    if (table == QLatin1String(kActivityTable)) return activityCell(column, row);
    if (table == QLatin1String(kTrustedUsersTable)) return trustedUserCell(column, row);
    return std::nullopt;
}

void UserProfileViewController::controlTextDidChange(const QLineEdit* field) {
    // The current-password field reaches this function too but matches no branch: only the two new
    // fields decide the change button.
    if (field == nullptr) return;
    if (field == newDataAccessPassword_) {
        // The strength verdict follows the new password only; the match check then enables the
        // button whenever both new fields are equal.
        checkFullAccessPasswordStrength();
        btnChangeDataAccessPassword_->setEnabled(checkFullAccessPasswordMatch());
    } else if (field == newDataAccessPasswordCheck_) {
        // The same match check from the other field, so typing in either one updates the verdict
        // and the button.
        btnChangeDataAccessPassword_->setEnabled(checkFullAccessPasswordMatch());
    } else if (field == deleteProfilePassword_) {
        // Spaces alone are no password; other blanks may well be one.
        btnDeleteProfile_->setEnabled(!trimmedOfSpaces(deleteProfilePassword_->text()).isEmpty());
    }
}

void UserProfileViewController::startSpinner(QProgressBar* spinner) {
    // Queued to the main thread with a guarded pointer: a spinner deleted before the call runs is
    // skipped instead of touched.
    runOnMain([spinner = QPointer<QProgressBar>(spinner)] {
        if (spinner) spinner->setHidden(false);
    });
}

void UserProfileViewController::stopSpinner(QProgressBar* spinner) {
    // The same guard as startSpinner; each reply handler hides its spinner first, whatever the
    // result turns out to be.
    runOnMain([spinner = QPointer<QProgressBar>(spinner)] {
        if (spinner) spinner->setHidden(true);
    });
}

void UserProfileViewController::doClose() {
    // The camera stops first, so no frame or error arrives while the window closes.
    stopCapture();
    closeSheet();
}

// Escape and the window's close button go through reject, so they stop the capture and drop the
// observers just as the Close button does.
void UserProfileViewController::reject() { doClose(); }

void UserProfileViewController::closeSheet() {
    // closed_ makes closing happen once: a second call, from an alert answered late or a failed
    // profile, does nothing.
    if (closed_) return;
    closed_ = true;
    // Every observer is dropped, so a reply that arrives after closing no longer reaches this
    // window's widgets or lists.
    disconnect(userProfileObserver_);
    trustedUsersObservers(false);
    activitiesObserver(false);
    securityObservers(false);
    deleteProfileObserver(false);
    // Typed passwords are cleared before the window is hidden, so a later show does not bring them
    // back.
    deleteProfilePassword_->clear();
    clearDataAccessPasswords();
    // done(0) hides the dialog and ends a modal exec() with result 0, whichever way the window was
    // closed.
    done(0);
}

// --- profile and usage ---------------------------------------------------------------------

void UserProfileViewController::getUserProfile() {
    // The old connection is dropped first, so calling this again does not deliver each reply
    // twice; connecting before the request means the reply cannot come first.
    disconnect(userProfileObserver_);
    userProfileObserver_ = connect(&fastBridge(), &EngineBridge::userProfileDataAvailable, this,
                                   &UserProfileViewController::userProfileDataAvailable);
    engine(CommTasks::fastTask).user_addGetProfile();
}

// The checks run in order and the first that fails names the log line: the wrong result, data not
// shaped as a dictionary, then no profile at all.
void UserProfileViewController::userProfileDataAvailable(const UserProfileEvent& event) {
    const char* problem = nullptr;
    if (event.result != std::optional<std::string>(ostrelcomm::user::kCompleted))
        problem = kWrongResultLog;
    else if (event.customData != CustomDataShape::dictionary)
        problem = kUndecodableLog;
    else if (!event.data)
        problem = kUnreadableProfileLog;
    // A profile that cannot be shown closes the whole window after the log line, rather than
    // leaving empty labels.
    if (problem) {
        ostrelcomm::systemLog(problem);
        closeSheet();
        return;
    }
    fillProfile(*event.data);
}

void UserProfileViewController::fillProfile(const ostrelcomm::UserProfile& profile) {
    // The user name comes from Appwise, the login's record, not from the profile; the label shows
    // a fixed text when Appwise has none.
    const std::optional<std::string>& username = Appwise::shared().username();
    lblUsername_->setText(username ? QString::fromStdString(*username) : QStringLiteral("No username??"));
    lblMemberSince_->setText(Formatters::date(profile.since, DateStyle::full, DateStyle::long_));
    lblCurrentPlan_->setText(QString::fromStdString(profile.profilename));
    // No expiry date means the plan never expires, and that is what the label says instead of a
    // date.
    lblPlanExpiry_->setText(profile.currentplanexpiry
                                ? Formatters::date(*profile.currentplanexpiry, DateStyle::full, DateStyle::long_)
                                : text("This plan never expire"));
    // The trust code is drawn from the profile's identifier and key with the login's user name, or
    // kNoUsername when Appwise has none.
    drawTrustCodeImage(profile.userUUID, username.value_or(kNoUsername), profile.pubshkey);
    // The counts are cast to qulonglong for QString::arg, which has no overload for every integer
    // width the profile may use.
    lblFilesAndFolder_->setText(QStringLiteral("%1 file(s) and %2 directory(es)")
                                    .arg(static_cast<qulonglong>(profile.files))
                                    .arg(static_cast<qulonglong>(profile.directories)));
    const auto diskspace = static_cast<double>(profile.diskspace);
    // The second and third values are 75 % and 90 % of the quota: a quota of 1000 bytes gives 750
    // and 900, with the used space as the last value.
    cliUsedSpace_->setLevels(diskspace, diskspace * 0.75, diskspace * 0.9, static_cast<double>(profile.usedspace));
    // byteCount turns both the used space and the quota into readable sizes.
    lblUsedSpace_->setText(QStringLiteral("Used ") + Formatters::byteCount(profile.usedspace) +
                           QStringLiteral(" out of ") + Formatters::byteCount(profile.diskspace));
}

// --- login activities ----------------------------------------------------------------------

void UserProfileViewController::activitiesObserver(bool activate) {
    // The same pattern as the other observers: always disconnect, then connect again only when
    // asked to, so a second call never doubles the connection.
    disconnect(getActivitiesObserver_);
    if (!activate) return;
    getActivitiesObserver_ = connect(&fastBridge(), &EngineBridge::getUserSessionsData, this,
                                     &UserProfileViewController::getUserSessionsData);
}

void UserProfileViewController::doGetActivities(std::size_t start, std::size_t end) {
    // The spinner shows until getUserSessionsData stops it, even if the reply reports a failure.
    startSpinner(activityLoadingSpinner_);
    engine(CommTasks::fastTask).user_addGetUserSessions(start, end);
}

void UserProfileViewController::loadActivityRecords() {
    const int choice = scActivityRecordQuantity_->currentIndex();
    // An empty combo box gives index -1; that case, and any index beyond the scales, sends no
    // request.
    if (choice < 0 || static_cast<std::size_t>(choice) >= activitiesScales.size()) return;
    doGetActivities(0, activitiesScales.at(static_cast<std::size_t>(choice)));
}

void UserProfileViewController::getUserSessionsData(const UserSessionsEvent& event) {
    // Stopped first, so the spinner goes away even when the reply holds no rows.
    stopSpinner(activityLoadingSpinner_);
    // Here, on the main thread, where the table reads the rows: the engine's
    // thread never touches them.
    if (event.result != std::optional<std::string>(ostrelcomm::user::kAvailable) || !event.data) return;
    // The rows are replaced as a whole before the reload, so the table never sees a mix of the old
    // and the new list.
    usersActivities_ = *event.data;
    activitySource_->reloadData();
}

std::optional<TableCell> UserProfileViewController::activityCell(int column, int row) const {
    if (static_cast<std::size_t>(row) >= usersActivities_.size()) return std::nullopt;
    const UserSessionData& session = usersActivities_[static_cast<std::size_t>(row)];
    // The colour follows the session's result: green for the current session, red for a failed
    // login, the normal label colour for the rest.
    QColor colour = systemColor(SystemColor::label);
    if (session.result == UserSessionData::SessionStatus::ACTUAL) colour = systemColor(SystemColor::green);
    if (session.result == UserSessionData::SessionStatus::FAILED) colour = systemColor(SystemColor::red);
    switch (column) {
        case 0:
            return TableCell{QStringLiteral("activitiesTimestampID"),
                             Formatters::date(session.timestamp, DateStyle::long_, DateStyle::long_), colour};
        case 1:
            // The raw result is itself a key: "FAILED", "SUCCESS" and "ACTUAL" each have an entry
            // in the Localizable table, so "FAILED" shows as "Failed".
            return TableCell{QStringLiteral("activitiesResultID"),
                             QString::fromStdString(localize(UserSessionData::rawValue(session.result))), colour};
        case 2:
            return TableCell{QStringLiteral("activitiesDetailsID"), QString::fromStdString(session.extdiag), colour};
        default:
            // Columns past the third still get a cell, empty, in the row's colour.
            return TableCell{QString(), QString(), colour};
    }
}

// --- profile deletion ----------------------------------------------------------------------

void UserProfileViewController::deleteProfileObserver(bool activate) {
    // Dropped by closeSheet like the others, so a deletion reply that comes after closing shows no
    // alert.
    disconnect(deleteProfileObserver_);
    if (!activate) return;
    deleteProfileObserver_ = connect(&fastBridge(), &EngineBridge::userProfileDeleted, this,
                                     &UserProfileViewController::userProfileDeleted);
}

void UserProfileViewController::deleteAllData() { doDeleteProfile(); }

void UserProfileViewController::doDeleteProfile() {
    // The buttons are numbered in this order: 0 is Cancel and 1 is DELETE MY DATA, which is the
    // index the answer is checked against.
    const AlertQuestion question{text("LastChanceMsg"), text("LastChanceMsgExt"), AlertIcon::warning,
                                 {text("Cancel"), text("DELETE MY DATA")}};
    // A guarded pointer, since the window may be gone, or closed, by the time the user answers.
    const QPointer<UserProfileViewController> self(this);
    Appwise::shared().alertPresenter().ask(question, this, [self](int button) {
        if (button != 1 || !self || self->closed_) return;
        self->startSpinner(self->delProfProgressSpinner_);
        // The password is read when the user confirms, not when the button was clicked, so an edit
        // made while the question was up is what gets sent.
        engine(CommTasks::fastTask).user_delete(secretOf(self->deleteProfilePassword_->text()));
    });
}

void UserProfileViewController::userProfileDeleted(const UserProfileDeletedEvent& event) {
    stopSpinner(delProfProgressSpinner_);
    // Only the deleted result counts as success; any other result, or none, shows the error alert.
    const bool deleted = event.result == std::optional<std::string>(ostrelcomm::user::kDeleted);
    const AlertQuestion outcome = deleted ? AlertQuestion{text("DataDeletedConf"), text("DataDeletedConfExt"),
                                                          AlertIcon::information, {}}
                                          : AlertQuestion{text("DataDeleteError"), text("DataDeleteError"),
                                                          AlertIcon::warning, {}};
    const QPointer<UserProfileViewController> self(this);
    // The answer's button is ignored: both engines log out on either outcome, then the window
    // closes if it still exists.
    Appwise::shared().alertPresenter().ask(outcome, this, [self](int) {
        // Whatever the outcome: the session is not to be trusted any more.
        engine(CommTasks::fastTask).auth_logout();
        engine(CommTasks::slowTask).auth_logout();
        if (self) self->closeSheet();
    });
}

// --- trusted users -------------------------------------------------------------------------

void UserProfileViewController::trustedUsersObservers(bool activate) {
    // The three trust observers are dropped together and, when activating, connected again
    // together.
    disconnect(tableRefreshObserver_);
    disconnect(trustRemovedObserver_);
    disconnect(addTrustedUsersObserver_);
    if (!activate) return;
    EngineBridge& bridge = fastBridge();
    tableRefreshObserver_ =
        connect(&bridge, &EngineBridge::trustsList, this, &UserProfileViewController::trustsListed);
    trustRemovedObserver_ =
        connect(&bridge, &EngineBridge::trustRemove, this, &UserProfileViewController::trustRemoved);
    addTrustedUsersObserver_ =
        connect(&bridge, &EngineBridge::trustCreationTerminated, this, &UserProfileViewController::trustCreated);
}

// The list is replaced only when the reply says data is available and carries some; any other
// reply leaves the table as it is.
void UserProfileViewController::trustsListed(const TrustsListEvent& event) {
    // Here, on the main thread, where the table reads the rows.
    if (event.result != std::optional<std::string>(ostrelcomm::shares::kAvailable) || !event.data) return;
    trusts_ = *event.data;
    trustedUsersSource_->reloadData();
}

// A removal that ends in any result other than removed or error asks for nothing more.
void UserProfileViewController::trustRemoved(const TrustRemoveEvent& event) {
    // A removal that failed is listed again too: the list shows what the
    // server kept.
    if (event.result == std::optional<std::string>(ostrelcomm::shares::kRemoved) ||
        event.result == std::optional<std::string>(ostrelcomm::shares::kError))
        engine(CommTasks::fastTask).shares_getTrustedUsers();
}

// A job with no result at all is ignored; once created, the list is asked for again so the new
// user appears.
void UserProfileViewController::trustCreated(const TrustCreationEvent& event) {
    if (!event.result) return;
    if (*event.result == ostrelcomm::shares::kCreated) {
        engine(CommTasks::fastTask).shares_getTrustedUsers();
        return;
    }
    // A server error takes the shared communication-error path; otherwise the fixed alert below is
    // shown.
    if (event.httpError) {
        showCommError(event.httpError);
        return;
    }
    // A job that ended before any server answered carries no server error:
    // the user is told all the same.
    Appwise::shared().alertPresenter().present(text(kCommunicationErrorTitle), text("TrustNotAddedMsg"));
}

// Any right-click in the dialog reaches here; rightMouseDown decides whether a menu is shown.
void UserProfileViewController::contextMenuEvent(QContextMenuEvent* event) {
    rightMouseDown(event->globalPos());
    event->accept();
}

void UserProfileViewController::rightMouseDown(const QPoint& globalPosition) {
    // A menu only on the trusts tab with a trusted user selected; elsewhere the click does
    // nothing.
    if (selectedTab_ != SelectedTab::trusts || !tblTrustedUser_->selectionModel()->hasSelection()) return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("trustedUserMenu"));
    // The menu deletes itself once it closes, so a new menu made on each right-click does not pile
    // up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(text("Remove"), this, &UserProfileViewController::removeTrustedUser);
    menu->popup(globalPosition);
}

void UserProfileViewController::removeTrustedUser() {
    // Single selection, so the first selected row is the only one.
    const QModelIndexList rows = tblTrustedUser_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The row is checked against the list as it is now, since a reply may have shortened it since
    // the selection was made.
    const auto row = static_cast<std::size_t>(rows.front().row());
    if (row >= trusts_.size()) return;
    // The entry as it is now: the list may be replaced while the question is up.
    const ostrelcomm::TrustCode entry = trusts_[row];
    const AlertQuestion question{text("ItemDeleteTitle"),
                                 text("TrustDeleteMsg").arg(QString::fromStdString(entry.peerUsername())),
                                 AlertIcon::information,
                                 {text("Cancel"), text("Remove")}};
    const QPointer<UserProfileViewController> self(this);
    // Only the peer's identifier is captured for the answer, not the row, so a list replaced
    // meanwhile cannot change which trust is removed.
    Appwise::shared().alertPresenter().ask(question, this, [self, peerUUID = entry.peerUUID()](int button) {
        if (button != 1 || !self || self->closed_) return;
        // The trusted user's identifier, not the trust's.
        engine(CommTasks::fastTask).shares_deleteTrust(peerUUID);
    });
}

void UserProfileViewController::drawTrustCodeImage(const std::string& userUUID, const std::string& username,
                                                   ostrelcomm::ByteView pubSHKey) {
    // generate gives nothing when no code can be made; that case is handled just as a non-ASCII
    // code is.
    const std::optional<std::string> code = ostrelcomm::TrustCode::generate(userUUID, username, pubSHKey);
    // A name outside ASCII gives a code that no reader of trust codes takes:
    // none is drawn for it, and the user is told why there is none rather
    // than shown an empty square, or a code drawn for another name.
    if (!code || !isAscii(*code)) {
        // Words in place of the image, wrapped inside the fixed square set up in buildTrustsTab.
        qrCodeImageView_->setText(text("OwnTrustCodeUnavailable"));
        return;
    }
    // The code's characters are handed to the QR writer as raw bytes, with no terminating zero
    // counted in the size.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(code->data());
    // Drawn at the label's device pixel ratio, so the modules stay sharp on a scaled screen.
    if (auto image = QrCodeWriter::image(ostrelcomm::ByteView(bytes, code->size()), qrCodeImageView_->devicePixelRatioF()))
        trustCodeQRLight_ = std::move(*image);
    // When the writer gives no image, the image kept from an earlier call is shown again, or an
    // empty pixmap if there was none.
    qrCodeImageView_->setPixmap(QPixmap::fromImage(trustCodeQRLight_));
}

bool UserProfileViewController::setupCamera() {
    // Only the default video input is looked at; the result decides whether the add button is
    // enabled.
    captureDevice_ = captureSession_->defaultDevice();
    if (!captureDevice_) {
        ostrelcomm::systemLog(kNoCameraLog);
        return false;
    }
    // The position is only logged; a front, back or unspecified camera is used the same way.
    switch (captureDevice_->position) {
        case CameraPosition::front:
            ostrelcomm::systemLog(kFrontCameraLog);
            break;
        case CameraPosition::back:
            ostrelcomm::systemLog(kBackCameraLog);
            break;
        case CameraPosition::unspecified:
            ostrelcomm::systemLog(kUnspecifiedCameraLog);
            break;
    }
    return true;
}

void UserProfileViewController::setupCameraUI(bool cameraUsable) {
    btnAddTrustedUser_->setEnabled(cameraUsable);
    // Which image is shown depends on whether a camera was found; a missing image leaves the label
    // with an empty pixmap.
    QImage image = namedImage(QString::fromLatin1(cameraUsable ? kCameraAvailableImage : kCameraNotAvailableImage));
    // The pixel ratio scales any image to 24 device-independent pixels high: an image 48 pixels
    // high gets a ratio of 2.
    if (!image.isNull()) image.setDevicePixelRatio(static_cast<qreal>(image.height()) / kCameraImageSide);
    imgCameraAvailability_->setPixmap(QPixmap::fromImage(image));
}

void UserProfileViewController::setCaptureInProgress(bool capturing) {
    // The flag is read by addTrustedUser to choose between starting and stopping, and by the
    // handlers to drop late results.
    captureInProgress_ = capturing;
    imgCameraAvailability_->setHidden(capturing);
    btnAddTrustedUser_->setText(text(capturing ? "Reading..." : "Add trusted user"));
    // The button is checkable and toggles itself on each click; setting it here keeps its pressed
    // look matched to the real capture state.
    btnAddTrustedUser_->setChecked(capturing);
}

void UserProfileViewController::addTrustedUser() {
    // The same button starts a capture and, while one runs, stops it.
    if (captureInProgress_)
        stopCapture();
    else
        startCapture();
}

void UserProfileViewController::startCapture() {
    // Each capture gets a new number: the first is 1, and once stopped and started again it is 2,
    // so codes or errors still tagged 1 are dropped.
    const unsigned capture = ++captureNumber_;
    const QPointer<UserProfileViewController> self(this);
    auto reader = std::make_unique<QrCodeReader>([self, capture](std::vector<std::string> texts) {
        // The reader may call back on another thread; its texts are moved to the main thread
        // before this window is touched.
        runOnMain([self, capture, texts = std::move(texts)]() mutable {
            if (self) self->codesRead(capture, std::move(texts));
        });
    });
    // The preview widget is asked for once and put in the frame's layout; later captures reuse it.
    if (!videoPreviewLayer_) {
        videoPreviewLayer_ = captureSession_->previewWidget(qrCodeFrameView_);
        if (videoPreviewLayer_) {
            qrCodeFrameView_->layout()->addWidget(videoPreviewLayer_);
            videoPreviewLayer_->show();
        }
    }
    // start() reports a failure at once as a description, or returns nothing and reports later
    // failures through the error handler.
    const std::optional<QString> failure =
        captureSession_->start(reader->frameHandler(), [self, capture](const QString& description) {
            if (self) self->cameraFailed(capture, description);
        });
    if (failure) {
        // Unchecks the button, which toggled itself on the click that asked for the capture.
        setCaptureInProgress(false);
        Appwise::shared().alertPresenter().ask(
            AlertQuestion{text("Camera unavailable"), *failure, AlertIcon::information, {}}, this, [](int) {});
        return;
    }
    // The reader is kept only once the camera runs; after a failed start it is destroyed at the
    // end of this function.
    qrCodeDetector_ = std::move(reader);
    setCaptureInProgress(true);
}

void UserProfileViewController::stopCapture() {
    // The flag goes false first, so any frame or error handled during the stop is treated as
    // stale.
    setCaptureInProgress(false);
    captureSession_->stop();
    // Waits, at most, for the frame being read; its codes find the capture
    // stopped.
    qrCodeDetector_.reset();
}

void UserProfileViewController::cameraFailed(unsigned capture, const QString& description) {
    // A failure from an earlier capture, or after this one was stopped, is ignored so that it
    // cannot stop a newer capture.
    if (capture != captureNumber_ || !captureInProgress_) return;
    stopCapture();
    Appwise::shared().alertPresenter().ask(
        AlertQuestion{text("Camera unavailable"), description, AlertIcon::information, {}}, this, [](int) {});
}

void UserProfileViewController::codesRead(unsigned capture, std::vector<std::string> texts) {
    // What a stopped capture still read is dropped unseen.
    if (capture != captureNumber_ || !captureInProgress_) return;
    // One read ends the capture; every text read from that frame is then checked in turn.
    stopCapture();
    for (std::string& scanned : texts) validateData(scanned);
}

void UserProfileViewController::validateData(const std::string& scanned) {
    // Codes queue while an alert is up, so only one question shows at a time.
    codesToValidate_.push_back(scanned);
    if (!validating_) validateNextCode();
}

void UserProfileViewController::validateNextCode() {
    // An empty queue, or a closed window, ends the chain and drops what is left, ready for the
    // next read to start it again.
    if (codesToValidate_.empty() || closed_) {
        codesToValidate_.clear();
        validating_ = false;
        return;
    }
    validating_ = true;
    const ostrelcomm::TrustCode code(codesToValidate_.front());
    // Taken off the queue before its alert is shown, so the next answer moves on to the following
    // code.
    codesToValidate_.pop_front();
    const QPointer<UserProfileViewController> self(this);
    // Each alert's answer calls this, which continues with the next queued code.
    auto next = [self](int) {
        if (self) self->validateNextCode();
    };
    const std::optional<std::string>& ownName = Appwise::shared().username();
    const std::string& name = code.peerUsername();
    // An empty or non-ASCII name is refused before anything else is checked, matching the codes
    // drawTrustCodeImage will draw.
    if (name.empty() || !isAscii(name)) {
        Appwise::shared().alertPresenter().ask(
            AlertQuestion{text("InvalidTrustCode"), text("InvalidTrustCodeMsg"), AlertIcon::information, {}}, this,
            next);
    } else if (ownName && code.peerUsername() == *ownName) {
        // The user's own name is refused, whatever identifier or key the code carries.
        Appwise::shared().alertPresenter().ask(
            AlertQuestion{text("InvalidTrustCode"), text("TrustYourselfMsg"), AlertIcon::information, {}}, this, next);
    } else {
        // Here the order differs from the other questions: 0 is OK and adds the user, 1 is Cancel.
        const AlertQuestion question{text("ValidTrustCode"),
                                     text("ValidTrustCodeMsg").arg(QString::fromStdString(code.peerUsername())),
                                     AlertIcon::information,
                                     {text("Ok"), text("Cancel")}};
        Appwise::shared().alertPresenter().ask(question, this, [self, code, next](int button) {
            // After closing, the chain stops here: nothing is sent and no further question is
            // shown.
            if (!self || self->closed_) return;
            // Only the name was checked: the identifier and the key go to the
            // server as the code gave them.
            if (button == 0)
                engine(CommTasks::fastTask).shares_addTrustedUser(code.peerUUID(), code.peerUsername(),
                                                                  code.pubshkey());
            // Called on either answer, so Cancel still moves on to the next queued code.
            next(button);
        });
    }
}

std::optional<TableCell> UserProfileViewController::trustedUserCell(int column, int row) const {
    if (static_cast<std::size_t>(row) >= trusts_.size()) return std::nullopt;
    // Columns other than the first get an empty cell in the label colour.
    if (column != 0) return TableCell{QString(), QString(), systemColor(SystemColor::label)};
    return TableCell{QStringLiteral("peerUsernameID"),
                     QString::fromStdString(trusts_[static_cast<std::size_t>(row)].peerUsername()),
                     systemColor(SystemColor::label)};
}

// --- security ------------------------------------------------------------------------------

namespace {

void showVerdict(QLabel* indicator, const QString& verdict, SystemColor color) {
    indicator->setText(verdict);
    QPalette palette = indicator->palette();
    // The WindowText role is the one a QLabel draws its text in, so the verdict shows in the
    // chosen colour.
    palette.setColor(QPalette::WindowText, systemColor(color));
    indicator->setPalette(palette);
}

// Shown before anything is typed and after the fields are cleared.
const QString kNoVerdict = QStringLiteral("...");

// Each change of a setting is saved at once, but never while the settings
// are being loaded.
void changeSetup(const std::function<void(AppSetup&)>& change) {
    Appwise& appwise = Appwise::shared();
    // The whole setup is copied, changed and set back, so a change touches only the fields the
    // lambda sets.
    AppSetup setup = appwise.setup();
    change(setup);
    appwise.setSetup(setup);
    // Saved at once, except while Appwise is still initializing.
    if (!appwise.initializing()) appwise.saveSetup();
}

bool machineHasBiometry() {
    // Anything but none counts, so fingerprint login is offered on any kind of supported biometry.
    return BiometricAuthentication::shared().supportedBiometry() != BiometrySupport::none;
}

}  // namespace

void UserProfileViewController::securityObservers(bool activate) {
    // The password-change reply is the only security observer; it is dropped and reconnected like
    // the rest.
    disconnect(dataAccessPwModificationObserver_);
    if (!activate) return;
    dataAccessPwModificationObserver_ = connect(&fastBridge(), &EngineBridge::userModification, this,
                                                &UserProfileViewController::userModification);
}

void UserProfileViewController::setupSecurityControls() {
    // The current-password field is connected too, although controlTextDidChange does nothing for
    // it.
    for (QLineEdit* field : {oldDataAccessPassword_, newDataAccessPassword_, newDataAccessPasswordCheck_})
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
    // As wide as the widest verdict, so that the fields beside them keep
    // their width while the user types.
    int widest = 0;
    // The minimum width is the widest of every strength verdict and both match verdicts, so the
    // two labels stay as wide as each other.
    for (const PasswordStrength::Verdict& verdict : PasswordStrength::kVerdicts)
        widest = std::max(widest, newDataAccessPwStrengthIndicator_->fontMetrics().horizontalAdvance(text(verdict.key)));
    for (const char* key : {"Match", "Doesn't match"})
        widest = std::max(widest, newDataAccessPwEqualityIndicator_->fontMetrics().horizontalAdvance(text(key)));
    newDataAccessPwStrengthIndicator_->setMinimumWidth(widest);
    newDataAccessPwEqualityIndicator_->setMinimumWidth(widest);
    showVerdict(newDataAccessPwStrengthIndicator_, kNoVerdict, SystemColor::label);
    showVerdict(newDataAccessPwEqualityIndicator_, kNoVerdict, SystemColor::label);
    // The keyring box and the login-type buttons start from the saved settings.
    adjustLoginButtons();
}

void UserProfileViewController::adjustLoginButtons() {
    // An exclusive group keeps one button on: it is lifted while the states
    // are set, so that none may be on.
    const auto showLoginType = [this](bool biometric, bool automatic) {
        // Exclusivity is lifted while both are set, so both buttons can show unchecked when
        // neither login type applies.
        loginTypeGroup_->setExclusive(false);
        rbBiometricLogin_->setChecked(biometric);
        rbAutoAccessAtStartup_->setChecked(automatic);
        loginTypeGroup_->setExclusive(true);
    };
    // Without stored credentials neither login type can work: both are switched off, disabled and
    // saved that way.
    if (!Appwise::shared().credentialsInKeyring()) {
        cbCredentialsInKeyring_->setChecked(false);
        rbAutoAccessAtStartup_->setEnabled(false);
        rbBiometricLogin_->setEnabled(false);
        showLoginType(false, false);
        changeSetup([](AppSetup& setup) {
            setup.biometricLogin = false;
            setup.automaticAccessAtStartup = false;
        });
        return;
    }
    cbCredentialsInKeyring_->setChecked(true);
    const AppSetup& chosen = Appwise::shared().setup();
    // Stored credentials with no login type chosen fall back to automatic access at start-up.
    if (!chosen.biometricLogin && !chosen.automaticAccessAtStartup)
        changeSetup([](AppSetup& setup) { setup.automaticAccessAtStartup = true; });
    // Read again after any change above, so the buttons show the setup as changeSetup left it.
    const AppSetup& setup = Appwise::shared().setup();
    // Fingerprint login can be chosen only on a machine with supported biometry; automatic access
    // always can.
    rbBiometricLogin_->setEnabled(machineHasBiometry());
    rbAutoAccessAtStartup_->setEnabled(true);
    showLoginType(setup.biometricLogin, setup.automaticAccessAtStartup);
}

void UserProfileViewController::loginTypeChanged() {
    // Both states are read after the click; the exclusive group leaves exactly one of them on.
    const bool automatic = rbAutoAccessAtStartup_->isChecked();
    const bool biometric = rbBiometricLogin_->isChecked();
    changeSetup([automatic, biometric](AppSetup& setup) {
        setup.automaticAccessAtStartup = automatic;
        setup.biometricLogin = biometric;
    });
}

void UserProfileViewController::changeCredentialsInKeyring() {
    // The box has already toggled when clicked fires, so checked means the user asked to store the
    // credentials.
    if (cbCredentialsInKeyring_->isChecked())
        storeCredInKeyring();
    else
        removeCredInKeyring();
}

void UserProfileViewController::storeCredInKeyring() {
    Appwise& appwise = Appwise::shared();
    // Stays false when the login's user name or password is missing, so the failure alert is
    // shown.
    bool stored = false;
    // Both come from the login that opened the session; without them there
    // is nothing worth storing.
    if (appwise.username() && appwise.password()) {
        QuorvelCredentials credentials;
        stored = credentials.storeCredentials(appwise.keychainID(), *appwise.username(), *appwise.password());
    }
    // On success the message depends on the machine: a choice between login types with biometry,
    // automatic access only without it.
    const AlertQuestion alert =
        stored ? AlertQuestion{text("CredentialsStored"),
                               text(machineHasBiometry() ? "ChooseAccessTypeMsg" : "NoBiometricAccessMsg"),
                               AlertIcon::information,
                               {}}
               : AlertQuestion{text("CredentialsNotStored"), QString(), AlertIcon::information, {}};
    const QPointer<UserProfileViewController> self(this);
    appwise.alertPresenter().ask(alert, this, [self, stored](int) {
        // The flag is set only after the alert is answered; adjustLoginButtons then unchecks the
        // box if storing failed.
        Appwise::shared().setCredentialsInKeyring(stored);
        if (self) self->adjustLoginButtons();
    });
}

void UserProfileViewController::removeCredInKeyring() {
    Appwise& appwise = Appwise::shared();
    // Counted as removed unless the secure store throws its own error type.
    bool removed = true;
    try {
        ostrelcomm::AppleSecureStore(ostrelcomm::GenericPasswordQueryable(appwise.keychainID()))
            .removeValue(QuorvelCredentials::kAccount);
    } catch (const ostrelcomm::SecureStoreError&) {
        removed = false;
    }
    const AlertQuestion alert{text(removed ? "CredentialsRemoved" : "CredentialsNotRemoved"), QString(),
                              AlertIcon::information, {}};
    const QPointer<UserProfileViewController> self(this);
    // Whatever the keychain said: the program no longer counts on an item.
    appwise.alertPresenter().ask(alert, this, [self](int) {
        // The flag is cleared on either outcome, as the message for a failed removal tells the
        // user.
        Appwise::shared().setCredentialsInKeyring(false);
        if (self) self->adjustLoginButtons();
    });
}

void UserProfileViewController::checkFullAccessPasswordStrength() {
    // checkStrength's result is an index into kVerdicts; at() checks it against the array's
    // bounds.
    const PasswordStrength::Verdict& verdict = PasswordStrength::kVerdicts.at(
        static_cast<std::size_t>(PasswordStrength::checkStrength(newDataAccessPassword_->text())));
    showVerdict(newDataAccessPwStrengthIndicator_, text(verdict.key), verdict.color);
}

bool UserProfileViewController::checkFullAccessPasswordMatch() {
    // Equal texts count as a match, whatever the strength verdict says.
    const bool match = newDataAccessPassword_->text() == newDataAccessPasswordCheck_->text();
    if (match)
        showVerdict(newDataAccessPwEqualityIndicator_, text("Match"), SystemColor::green);
    else
        showVerdict(newDataAccessPwEqualityIndicator_, text("Doesn't match"), SystemColor::red);
    return match;
}

void UserProfileViewController::changeDataAccessPassword() {
    Appwise& appwise = Appwise::shared();
    // Each message here is shown with no buttons and needs no answer.
    const auto tell = [this, &appwise](const char* title, const char* message, AlertIcon icon) {
        appwise.alertPresenter().ask({text(title), text(message), icon, {}}, this, [](int) {});
    };
    // The stored password would no longer open the account.
    if (appwise.credentialsInKeyring()) {
        // The change is refused while credentials are kept in the keyring, and nothing is sent.
        tell("CredStoredWarnTitle", "CredStoredWarnMsg", AlertIcon::information);
        return;
    }
    ostrelcomm::SrvComm& fast = engine(CommTasks::fastTask);
    // The user name comes from the engine's session, not from Appwise; without one no request is
    // sent.
    const std::optional<std::string> username = fast.getUsername();
    if (!username) {
        tell("ModificationError", "ModificationErrorMsg", AlertIcon::warning);
        return;
    }
    startSpinner(secProgressSpinner_);
    // Disabled while the job runs; typing a matching pair again in the new fields is what enables
    // it once more.
    btnChangeDataAccessPassword_->setEnabled(false);
    const ostrelcomm::SecretBytes actualPassword = secretOf(oldDataAccessPassword_->text());
    const ostrelcomm::SecretBytes newPassword = secretOf(newDataAccessPassword_->text());
    // Before the job can start: its renewal login may be refused at once.
    appwise.beginPasswordChange();
    fast.user_modify(*username, actualPassword, newPassword);
    // The fields are cleared once their texts have been copied for the request; signals are
    // blocked, so this does not re-enable the button.
    clearDataAccessPasswords();
}

void UserProfileViewController::userModification(const UserModificationEvent& event) {
    stopSpinner(secProgressSpinner_);
    // Only the modified result counts as success; any other result, or none, shows the error.
    const bool modified = event.result == std::optional<std::string>(ostrelcomm::user::kModified);
    const AlertQuestion alert = modified ? AlertQuestion{text("Modification done"), text("ModificationDoneMsg"),
                                                         AlertIcon::information, {}}
                                         : AlertQuestion{text("ModificationError"), text("ModificationErrorMsg"),
                                                         AlertIcon::warning, {}};
    Appwise::shared().alertPresenter().ask(alert, this, [](int) {});
}

void UserProfileViewController::clearDataAccessPasswords() {
    for (QLineEdit* field : {oldDataAccessPassword_, newDataAccessPassword_, newDataAccessPasswordCheck_}) {
        // Signals are blocked while each field is cleared, so clearing runs no verdict checks and
        // enables no button.
        const QSignalBlocker quiet(field);
        field->clear();
    }
    // The verdicts are reset by hand, since the blocked signals did not update them.
    showVerdict(newDataAccessPwStrengthIndicator_, kNoVerdict, SystemColor::label);
    showVerdict(newDataAccessPwEqualityIndicator_, kNoVerdict, SystemColor::label);
}

}  // namespace quorvel
