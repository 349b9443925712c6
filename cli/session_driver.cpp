/*
 * Packs a single box as a run engine job, blocks until it ends and keeps the result as the last
 * one; Connect and RunWork only fill in the job.
 */
#include "cli/session_driver.h"

RunResult SessionDriver::Run(const BoxJob& job, const std::function<Confirmation()>& confirm) {
  JobRun run;
  run.boxes = {&box_};
  run.names = {box_name("", box_.session().line)};
  run.job_for = [&job](std::size_t) { return job; };
  run.confirm = confirm;
  run.watchdog = watchdog_;
  last_result_ = run_job(run, view_).front();
  return *last_result_;
}

RunResult SessionDriver::Connect(int mode) {
  BoxJob job;
  job.mode = mode;
  job.work = false;
  return Run(job);
}

RunResult SessionDriver::RunWork() {
  BoxJob job;
  job.mode = box_.session().mode;
  job.connect = false;
  return Run(job);
}
