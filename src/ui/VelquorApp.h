#pragma once

#include "ProgramVersion.h"
#include "engine/MonitorEngine.h"
#include "ui/ActionComboBox.h"
#include "ui/Dialogs.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QWidget;

namespace velquor {

class ConnectionTableModel;
class EventLogModel;
class FilterEntry;
class IntervalSpinBox;
class MainWindow;
class PeerTableModel;

inline const QString APP_NAME = QStringLiteral("Velquor");
inline const QString APP_VERSION = QString::fromLatin1(PROGRAM_VERSION);

// The application: the main window's commands and views over the monitoring engine.
// Lives until the process ends; the program never destroys it while a worker may run.
class VelquorApp {
  public:
    explicit VelquorApp(MainWindow* root, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~VelquorApp();
    VelquorApp(const VelquorApp&) = delete;
    VelquorApp& operator=(const VelquorApp&) = delete;

    static std::string record_key(const ConnectionRecord& rec) { return velquor::record_key(rec); }

    // Settings and monitoring commands.
    void apply_settings();
    void start_monitoring();
    void stop_monitoring();
    void scan_now();
    void _schedule_ui_poll();
    void _handle_ui_event(const UiEvent& event);
    void on_close();

    // Views.
    void log_ui(const QString& message);
    void _populate_existing_peers();
    void refresh_peer_tree();
    void clear_filter();
    void apply_filter();

    // Peer actions, list windows and the export.
    void on_connection_select();
    void apply_action_to_selected();
    QWidget* open_policies_window();
    QWidget* open_blocklist_window();
    void export_json();

    void set_status(const QString& text);
    // Shows an action in the combo box, whatever its text.
    void set_selected_action(const QString& action);

    MainWindow* root;
    MonitorEngine engine;
    // The engine's members under the names the rest of the program uses.
    JSONStore& store;
    ConnectionScanner& scanner;
    Enforcer& enforcer;
    RecordsIndex& records_index;
    UiEventQueue& ui_queue;
    StopEvent& stop_event;
    std::atomic<std::int64_t>& scan_interval;
    FairMutex& state_lock;

    QString status_text;
    bool only_i2p_var = true;
    bool auto_save_var = true;
    bool kill_blocked_var = false;
    QString filter_var;
    QString selected_action_var;

    std::unique_ptr<Dialogs> dialogs;

    // Widgets, owned by root through Qt parenting.
    QLabel* status_label = nullptr;
    IntervalSpinBox* interval_spin = nullptr;
    QCheckBox* only_i2p_check = nullptr;
    QCheckBox* auto_save_check = nullptr;
    QCheckBox* kill_blocked_check = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* policies_button = nullptr;
    QPushButton* blocklist_button = nullptr;
    FilterEntry* filter_entry = nullptr;
    QPushButton* clear_button = nullptr;
    ActionComboBox* action_combo = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* refresh_peers_button = nullptr;
    QTableView* conn_tree = nullptr;
    QTableView* peer_tree = nullptr;
    QTableView* log_text = nullptr;
    ConnectionTableModel* conn_model = nullptr;
    PeerTableModel* peer_model = nullptr;
    EventLogModel* log_model = nullptr;

  private:
    void _configure_style();
    void _build_layout();
    QWidget* _build_top_bar();
    QWidget* _build_left_pane();
    QWidget* _build_right_pane();
    void _install_shortcuts();
    QWidget* _open_list_window(const QString& title, int width, int height, QStringList headings,
                               QList<int> widths, std::vector<QStringList> rows);
    // Runs a command; a failure that escapes it becomes one event log line.
    void _guard(const QString& what, const std::function<void()>& command);

    QFont title_font_;
};

} // namespace velquor
