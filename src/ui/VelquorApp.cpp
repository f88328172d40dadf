#include "ui/VelquorApp.h"

#include "ui/ActionComboBox.h"
#include "ui/ConnectionTableModel.h"
#include "ui/EventLogModel.h"
#include "ui/EventLogView.h"
#include "ui/FilterEntry.h"
#include "ui/IntervalSpinBox.h"
#include "ui/MainWindow.h"
#include "ui/PeerTableModel.h"
#include "ui/TableViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>

namespace velquor {
namespace json = boost::json;

namespace {

// "scan_interval_sec" as a whole number: numbers cut toward zero, decimal text read;
// anything else leaves the default.
std::int64_t config_interval(const json::value& config) {
    const json::value* v = config_member(config, "scan_interval_sec");
    return v ? whole_number_of(*v).value_or(5) : 5;
}

// A row of widgets without spacing of its own, inside the given margins.
QHBoxLayout* row_layout(QWidget* box, int left, int top, int right, int bottom) {
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

// A grid without spacing of its own, inside a margin of the same width all round; its
// first column takes the room to spare.
QGridLayout* grid_layout(QWidget* box, int margin) {
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(margin, margin, margin, margin);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    return grid;
}

// A widget inside free space of the given widths, as grid padding.
QWidget* padded(QWidget* parent, QWidget* child, int left, int top, int right, int bottom,
                Qt::Alignment align = {}) {
    auto* box = new QWidget(parent);
    row_layout(box, left, top, right, bottom)->addWidget(child, 0, align);
    return box;
}

// The text without its mnemonic marker: what is seen and heard.
QString without_mnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Lets the window's own shortcuts through a text field, whose platform key bindings would
// take some of them (on X11, Ctrl+E moves to the end of the line).
class WindowKeysFirst : public QObject {
  public:
    WindowKeysFirst(QObject* parent, QList<QKeySequence> keys)
        : QObject(parent), keys_(std::move(keys)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        if (!keys_.contains(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination())))
            return false;
        event->ignore(); // not taken by the field: the shortcut runs
        return true;
    }

  private:
    QList<QKeySequence> keys_;
};

// A table named by its caption, which takes the keyboard focus to it. With `fit` its
// columns share the view's width in the ratio of the given widths.
void caption_table(QLabel* caption, QTableView* view, QAbstractItemModel* model,
                   const QList<int>& widths, bool fit) {
    configure_table_view(view, model, without_mnemonic(caption->text()), widths);
    if (fit)
        fit_columns_to_view(view, widths);
    caption->setBuddy(view);
}

template <std::size_t N> QList<int> widths_of(const int (&widths)[N]) {
    return QList<int>(std::begin(widths), std::end(widths));
}

// A tool tip that names the shortcut of a command.
QString with_shortcut(const QString& what, const QKeySequence& keys) {
    return QStringLiteral("%1 (%2)").arg(what, keys.toString(QKeySequence::NativeText));
}

} // namespace

VelquorApp::VelquorApp(MainWindow* root, std::unique_ptr<Dialogs> dialogs_in)
    : root(root), engine(), store(engine.store), scanner(engine.scanner), enforcer(engine.enforcer),
      records_index(engine.records_index), ui_queue(engine.ui_queue), stop_event(engine.stop_event),
      scan_interval(engine.scan_interval), state_lock(engine.state_lock),
      dialogs(dialogs_in ? std::move(dialogs_in) : std::make_unique<Dialogs>()) {
    root->setWindowTitle(APP_NAME + ' ' + APP_VERSION);
    root->resize(1400, 860);
    root->setMinimumSize(1100, 700);

    status_text = QStringLiteral("Idle");
    scan_interval.store(config_interval(store.config));
    only_i2p_var = config_flag(store.config, "only_i2p", true);
    auto_save_var = config_flag(store.config, "auto_save_events", true);
    kill_blocked_var = config_flag(store.config, "kill_blocked_connections", false);
    filter_var.clear();
    selected_action_var = QStringLiteral("observe");

    _configure_style();
    _build_layout();
    _populate_existing_peers();
    _schedule_ui_poll();
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->close_handler = [this] { on_close(); };
}

// Widgets belong to root; nothing else here needs tearing down.
VelquorApp::~VelquorApp() = default;

// The platform's own style stays: the window asks for no other.
void VelquorApp::_configure_style() {
    title_font_ = QApplication::font();
    title_font_.setPointSize(14);
    title_font_.setBold(true);
}

void VelquorApp::_build_layout() {
    auto* central = new QWidget(root);
    auto* grid = grid_layout(central, 0);
    grid->setRowStretch(1, 1);

    grid->addWidget(_build_top_bar(), 0, 0);

    auto* mid = new QSplitter(Qt::Horizontal, central);
    mid->setChildrenCollapsible(false);
    mid->addWidget(_build_left_pane());
    mid->addWidget(_build_right_pane());
    mid->setStretchFactor(0, 3);
    mid->setStretchFactor(1, 2);
    mid->setSizes({840, 560});
    grid->addWidget(mid, 1, 0);
    // Reading order, top left to bottom right.
    QWidget* const order[] = {
        start_button,         stop_button,   scan_button,    export_button,   policies_button,
        blocklist_button,     interval_spin, only_i2p_check, auto_save_check, kill_blocked_check,
        filter_entry,         clear_button,  conn_tree,      action_combo,    apply_button,
        refresh_peers_button, peer_tree,     log_text};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    auto* bottom = new QWidget(central);
    auto* bottom_grid = new QGridLayout(bottom);
    bottom_grid->setContentsMargins(10, 4, 10, 4);
    bottom_grid->setColumnStretch(0, 1);
    status_label = new QLabel(status_text, bottom);
    // No fixed name: the text itself is what a screen reader reads, and each change is
    // announced. A path in "Exported: ..." is never taken for markup.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAccessibleDescription(QStringLiteral("Status"));
    bottom_grid->addWidget(status_label, 0, 0, Qt::AlignLeft);
    grid->addWidget(bottom, 2, 0);

    root->setCentralWidget(central);
    _install_shortcuts();
}

void VelquorApp::_install_shortcuts() {
    auto shortcut = [this](const QKeySequence& keys, const std::function<void()>& command) {
        QObject::connect(new QShortcut(keys, root), &QShortcut::activated, root, command);
    };
    const QKeySequence scan_keys(Qt::Key_F5), export_keys(Qt::CTRL | Qt::Key_E),
        find_keys(Qt::CTRL | Qt::Key_F), clear_keys(Qt::Key_Escape),
        quit_keys(Qt::CTRL | Qt::Key_Q), close_keys(Qt::CTRL | Qt::Key_W);
    // Through the buttons, so that a key does exactly what a click does.
    shortcut(scan_keys, [this] { scan_button->click(); });
    shortcut(export_keys, [this] { export_button->click(); });
    shortcut(find_keys, [this] {
        filter_entry->setFocus(Qt::ShortcutFocusReason);
        filter_entry->selectAll();
    });
    // The same close as the window manager's.
    shortcut(quit_keys, [this] { root->close(); });
    shortcut(close_keys, [this] { root->close(); });
    auto* keys_first =
        new WindowKeysFirst(root, {scan_keys, export_keys, find_keys, quit_keys, close_keys});
    // The spin box hands these to its own field directly, so it is watched itself.
    filter_entry->installEventFilter(keys_first);
    interval_spin->installEventFilter(keys_first);
    QObject::connect(filter_entry, &FilterEntry::escapePressed, clear_button, &QPushButton::click);

    scan_button->setToolTip(with_shortcut(QStringLiteral("Scan Now"), scan_keys));
    export_button->setToolTip(with_shortcut(QStringLiteral("Export JSON"), export_keys));
    filter_entry->setToolTip(
        with_shortcut(QStringLiteral("Filter the connections"), find_keys) +
        QStringLiteral("; %1 clears it").arg(clear_keys.toString(QKeySequence::NativeText)));
    clear_button->setToolTip(with_shortcut(QStringLiteral("Clear the filter"), clear_keys));
}

QWidget* VelquorApp::_build_top_bar() {
    auto* top = new QWidget(root);
    auto* grid = grid_layout(top, 10);
    for (int c = 0; c < 12; ++c)
        grid->setColumnStretch(c, c == 11 ? 1 : 0);

    auto* title = new QLabel(APP_NAME, top);
    title->setFont(title_font_);
    grid->addWidget(padded(top, title, 0, 0, 10, 0), 0, 0, Qt::AlignLeft);

    auto button = [&](const QString& label, int column, const std::function<void()>& command) {
        auto* b = new QPushButton(label, top);
        QObject::connect(
            b, &QPushButton::clicked, root,
            [this, text = without_mnemonic(label), command] { _guard(text, command); });
        grid->addWidget(padded(top, b, 3, 0, 3, 0), 0, column);
        return b;
    };
    // Every mnemonic letter of the window is different: S T N X L B I O A K F C V D Y R P E.
    start_button = button(QStringLiteral("&Start"), 1, [this] { start_monitoring(); });
    stop_button = button(QStringLiteral("S&top"), 2, [this] { stop_monitoring(); });
    scan_button = button(QStringLiteral("Scan &Now"), 3, [this] { scan_now(); });
    export_button = button(QStringLiteral("E&xport JSON"), 4, [this] { export_json(); });
    policies_button = button(QStringLiteral("Po&licies"), 5, [this] { open_policies_window(); });
    blocklist_button = button(QStringLiteral("&Blocklist"), 6, [this] { open_blocklist_window(); });

    auto* interval_label = new QLabel(QStringLiteral("&Interval"), top);
    // Padding inside the caption: it must stay a sibling of its control, where assistive
    // technology looks for the caption of a control.
    interval_label->setContentsMargins(10, 0, 2, 0);
    grid->addWidget(interval_label, 0, 7, Qt::AlignRight);
    interval_spin = new IntervalSpinBox(top);
    interval_label->setBuddy(interval_spin);
    interval_spin->set_text_value(QString::number(scan_interval.load()));
    interval_spin->setFixedWidth(
        interval_spin->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6 + 40);
    QObject::connect(interval_spin, &IntervalSpinBox::intervalTextChanged, root, [this] {
        // Every change that reads as a whole number reaches the worker at once.
        if (auto v = interval_spin->whole_value())
            scan_interval.store(*v);
    });
    QObject::connect(interval_spin, &IntervalSpinBox::stepped, root,
                     [this] { _guard(QStringLiteral("Interval"), [this] { apply_settings(); }); });
    grid->addWidget(interval_spin, 0, 8, Qt::AlignLeft);

    auto check = [&](const QString& label, bool* var, int column, int pad, Qt::Alignment align) {
        auto* c = new QCheckBox(label, top);
        c->setChecked(*var);
        QObject::connect(c, &QCheckBox::toggled, root,
                         [this, var, text = without_mnemonic(label)](bool on) {
                             *var = on;
                             _guard(text, [this] { apply_settings(); });
                         });
        grid->addWidget(padded(top, c, pad, 0, pad, 0), 0, column, align);
        return c;
    };
    only_i2p_check = check(QStringLiteral("&Only I2P"), &only_i2p_var, 9, 6, {});
    auto_save_check = check(QStringLiteral("&Auto Save"), &auto_save_var, 10, 6, {});
    kill_blocked_check =
        check(QStringLiteral("&Kill Blocked"), &kill_blocked_var, 11, 0, Qt::AlignRight);
    return top;
}

QWidget* VelquorApp::_build_left_pane() {
    auto* left = new QWidget(root);
    auto* grid = grid_layout(left, 8);
    grid->setRowStretch(2, 1);

    auto* filter_bar = new QWidget(left);
    auto* fb = row_layout(filter_bar, 0, 0, 0, 6);
    auto* filter_label = new QLabel(QStringLiteral("&Filter"), filter_bar);
    filter_entry = new FilterEntry(filter_bar);
    filter_label->setBuddy(filter_entry);
    clear_button = new QPushButton(QStringLiteral("&Clear"), filter_bar);
    fb->addWidget(filter_label);
    fb->addSpacing(6);
    fb->addWidget(filter_entry, 1);
    fb->addSpacing(6 + 3);
    fb->addWidget(clear_button);
    fb->addSpacing(3);
    QObject::connect(filter_entry, &QLineEdit::textChanged, root,
                     [this](const QString& text) { filter_var = text; });
    QObject::connect(filter_entry, &FilterEntry::keyReleased, root,
                     [this] { _guard(QStringLiteral("Filter"), [this] { apply_filter(); }); });
    QObject::connect(clear_button, &QPushButton::clicked, root,
                     [this] { _guard(QStringLiteral("Clear"), [this] { clear_filter(); }); });
    grid->addWidget(filter_bar, 0, 0);

    auto* caption = new QLabel(QStringLiteral("Acti&ve / Recent I2P Connections"), left);
    caption->setContentsMargins(0, 0, 0, 4);
    grid->addWidget(caption, 1, 0, Qt::AlignLeft);

    conn_model = new ConnectionTableModel(root);
    conn_tree = new QTableView(left);
    caption_table(caption, conn_tree, conn_model, widths_of(ConnectionTableModel::COLUMN_WIDTHS),
                  true);
    QObject::connect(
        conn_tree->selectionModel(), &QItemSelectionModel::selectionChanged, root,
        [this] { _guard(QStringLiteral("Selection"), [this] { on_connection_select(); }); });
    // The current row is the selected row, however it moved there (keys, focus, click).
    QObject::connect(conn_tree->selectionModel(), &QItemSelectionModel::currentRowChanged, root,
                     [this](const QModelIndex& current) {
                         QItemSelectionModel* s = conn_tree->selectionModel();
                         if (current.isValid() && !s->isRowSelected(current.row()))
                             s->select(current, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
                     });
    grid->addWidget(conn_tree, 2, 0);

    auto* action_bar = new QWidget(left);
    auto* ab = row_layout(action_bar, 0, 6, 0, 0);
    auto* action_label = new QLabel(QStringLiteral("Selecte&d Peer Action"), action_bar);
    action_combo = new ActionComboBox(
        {QStringLiteral("observe"), QStringLiteral("redirect"), QStringLiteral("block")},
        action_bar);
    action_label->setBuddy(action_combo);
    action_combo->setMinimumContentsLength(12);
    action_combo->show_action(selected_action_var);
    QObject::connect(action_combo, &QComboBox::currentTextChanged, root,
                     [this](const QString& text) { selected_action_var = text; });
    apply_button = new QPushButton(QStringLiteral("Appl&y to Selected"), action_bar);
    refresh_peers_button = new QPushButton(QStringLiteral("&Refresh Peer View"), action_bar);
    QObject::connect(apply_button, &QPushButton::clicked, root, [this] {
        _guard(QStringLiteral("Apply to Selected"), [this] { apply_action_to_selected(); });
    });
    QObject::connect(refresh_peers_button, &QPushButton::clicked, root, [this] {
        _guard(QStringLiteral("Refresh Peer View"), [this] { refresh_peer_tree(); });
    });
    ab->addWidget(action_label);
    ab->addSpacing(6);
    ab->addWidget(action_combo);
    ab->addSpacing(6 + 4);
    ab->addWidget(apply_button);
    ab->addSpacing(4 + 4);
    ab->addWidget(refresh_peers_button);
    ab->addSpacing(4);
    ab->addStretch(1);
    grid->addWidget(action_bar, 3, 0);
    return left;
}

QWidget* VelquorApp::_build_right_pane() {
    auto* right = new QWidget(root);
    auto* grid = grid_layout(right, 8);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(3, 1);

    auto* peers_label = new QLabel(QStringLiteral("&Peers"), right);
    grid->addWidget(peers_label, 0, 0, Qt::AlignLeft);
    peer_model = new PeerTableModel(root);
    peer_tree = new QTableView(right);
    caption_table(peers_label, peer_tree, peer_model, widths_of(PeerTableModel::COLUMN_WIDTHS),
                  true);
    grid->addWidget(peer_tree, 1, 0);

    auto* log_label = new QLabel(QStringLiteral("&Event Log"), right);
    log_label->setContentsMargins(0, 8, 0, 0);
    grid->addWidget(log_label, 2, 0, Qt::AlignLeft);
    log_model = new EventLogModel(root);
    log_text = new EventLogView(right);
    caption_table(log_label, log_text, log_model, {160, 520}, false);
    grid->addWidget(log_text, 3, 0);
    return right;
}

void VelquorApp::set_status(const QString& text) {
    status_text = text;
    if (status_label)
        status_label->setText(text);
}

void VelquorApp::_guard(const QString& what, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        log_ui(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log_ui(what + QStringLiteral(" failed"));
    }
}

} // namespace velquor
