// "Обмен": every exchange on the line, the identification frame included, in a
// window beside the main one. Collecting runs while the window is shown: the
// device link's trace hook fills a queue, a GUI timer moves it into the table.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class TrafficModel;

class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrafficWindow(QWidget *parent = nullptr);
    ~TrafficWindow() override;

    // Shows the one traffic window of `owner`, making it on first use.
    static TrafficWindow *show_for(QWidget *owner);

    // Moves the queued frames into the table (the timer does it every 100 ms).
    void drain();
    // Writes every row shown to `path` as CSV, whole or not at all.
    bool save_csv(const QString &path) const;
    TrafficModel *model() const { return model_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void update_counters();
    void save();

    TrafficModel *model_;
    QTableView *table_;
    QTimer *timer_;
    QPushButton *pause_;
    QPushButton *clear_;
    QCheckBox *errors_only_;
    QPushButton *save_;
    QLabel *requests_, *timeouts_, *crc_errors_, *exceptions_, *answer_mean_, *answer_worst_, *note_;
};
