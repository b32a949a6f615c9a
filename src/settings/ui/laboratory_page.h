#pragma once

#include <QWidget>

class SettingGroup;
class ToggleSwitch;

// "实验室": the log viewer and the FPS switch; in development builds also data tools.
class LaboratoryPage : public QWidget {
    Q_OBJECT
public:
    explicit LaboratoryPage(QWidget *parent = nullptr);
    QList<SettingGroup *> groups() const;
    ToggleSwitch *fpsSwitch() const { return m_fps; }

private:
    ToggleSwitch *m_fps;
};

// Deletes what the program laid out in the data root and shows "数据已重置"; the program goes on.
void wipeDataRoot();
// 1000 placeholder books titled "title" in one batch.
void insertSampleBooks();
