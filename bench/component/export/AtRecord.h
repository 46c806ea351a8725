// The export benchmarks' trigger: an action run once, when the record pass of
// an export reaches a given record (hooked as the dataset's AfterScroll).
#pragma once

#include <functional>
#include <utility>

#include "classlib/core/Classes.h"
#include "classlib/data/DB.h"

namespace bench {

struct TAtRecord : classlib::TComponent {
    using classlib::TComponent::TComponent;
    int at = 0;
    std::function<void()> action;
    void AfterScroll(classlib::TDataSet* DataSet) {
        if (DataSet->RecNo() == at && action) {
            auto a = std::move(action);
            action = nullptr;
            a();
        }
    }
};

}  // namespace bench
