// A worker factory whose workers are records: what was started with which job copy, what
// was posted to each, and whether it was joined. A test ends a worker with Finish().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer_program/chat/worker_factory.h"

namespace testing_support {

class FakeWorker final : public ITransferWorkerHandle {
 public:
  explicit FakeWorker(FileJob job, bool upload) : job(std::move(job)), upload(upload) {}
  void post(UINT message) override { posts.push_back(message); }
  bool alive() override { return running; }
  void join() override {
    joined = true;
    running = false;
  }
  void Finish() { running = false; }

  FileJob job;
  bool upload;
  bool running = true;
  bool joined = false;
  std::vector<UINT> posts;
};

class FakeWorkerFactory final : public IWorkerFactory {
 public:
  std::shared_ptr<ITransferWorkerHandle> StartUpload(FileJob job) override { return Make(std::move(job), true); }
  std::shared_ptr<ITransferWorkerHandle> StartDownload(FileJob job) override {
    return Make(std::move(job), false);
  }
  // The latest worker started for a job id, or null.
  std::shared_ptr<FakeWorker> Latest(int32_t jobId) const {
    for (auto it = workers.rbegin(); it != workers.rend(); ++it)
      if ((*it)->job.jobId == jobId) return *it;
    return nullptr;
  }
  std::vector<int32_t> Started() const {
    std::vector<int32_t> ids;
    for (const auto& w : workers) ids.push_back(w->job.jobId);
    return ids;
  }

  std::vector<std::shared_ptr<FakeWorker>> workers;

 private:
  std::shared_ptr<ITransferWorkerHandle> Make(FileJob job, bool upload) {
    auto worker = std::make_shared<FakeWorker>(std::move(job), upload);
    workers.push_back(worker);
    return worker;
  }
};

}  // namespace testing_support
