/*
 * Ranks receivers by their latest TPV and republishes the chosen one's epochs under this device's
 * own name. An epoch updates its sender's entry and, under one lock, settles who is followed
 * before anything of it is passed on. No timer runs here, so a silent receiver is replaced only
 * when some receiver's next epoch arrives.
 */
#include "best_view.h"

#include <cstdio>

namespace {

// Within a kind, another receiver is followed instead only when its error is
// this much smaller: two alike receivers never take turns.
constexpr double SWITCH_ERROR_RATIO = 0.5;

}  // namespace

Best_View::Best_View(Device_Reports& out, std::string name, std::chrono::milliseconds stale)
    : out_(out), name_(std::move(name)), stale_(stale)
{
}

int Best_View::kind_of(const gpsd::Json& tpv)
{
    // A 3D fix gets 10 more than a 2D one: 3D RTK fixed is 15, 3D dead reckoning 11, 2D RTK fixed
    // 5.
    int mode = tpv.value("mode", 0);
    if (mode < 2)
        return 0;
    // gpsd's status: 2 DGPS, 3 RTK fixed, 4 RTK float; dead reckoning (5, 6)
    // and a surveyed or simulated position (7, 8) rank below a plain fix.
    int status = tpv.value("status", 1);
    int rank = status == 3 ? 4 : status == 4 ? 3 : status == 2 ? 2 : status == 1 ? 1 : 0;
    return (mode == 3 ? 10 : 0) + rank + 1;
}

bool Best_View::better(const Candidate& a, const Candidate& b) const
{
    if (a.kind != b.kind)
        return a.kind > b.kind;
    // Against 4.0 m, 1.9 m wins and 2.1 m does not; two unknown errors (1e9) leave things as they
    // are.
    return a.error_m < b.error_m * SWITCH_ERROR_RATIO;
}

void Best_View::epoch(const std::string& from, const Epoch_Lines& lines)
{
    const gpsd::Json tpv = gpsd::Json::parse(lines.tpv, nullptr, false);
    if (!tpv.is_object())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Held through the publishing below, so a switch's DEVICE goes out before the new receiver's
    // first epoch; out_ must not call back into this object.
    Annotated_Lock hold(lock_);
    Candidate& c = candidates_[from];
    c.kind = kind_of(tpv);
    c.error_m = tpv.contains("eph") && tpv["eph"].is_number() ? tpv["eph"].get<double>() : 1e9;
    c.heard = now;
    // The one followed stays while it has a fix and nothing is better.
    auto fresh = [&](const Candidate& x) { return now - x.heard <= stale_; };
    std::string best = followed_;
    auto at = candidates_.find(best);
    if (at == candidates_.end() || at->second.kind == 0 || !fresh(at->second))
        best.clear();
    for (const auto& [path, candidate] : candidates_) {
        if (candidate.kind == 0 || !fresh(candidate))
            continue;
        // best is a key already in the map, so the lookup inserts nothing during the loop.
        if (best.empty() || better(candidate, candidates_[best]))
            best = path;
    }
    if (best != followed_) {
        std::string why;
        if (!followed_.empty()) {
            const Candidate& was = candidates_[followed_];
            why = !fresh(was) ? followed_ + " fell silent" : was.kind == 0 ? followed_ + " lost its fix" : "a better fix";
        }
        std::fprintf(stderr, "nqx-vdd: %s follows %s%s%s\n", name_.c_str(), best.empty() ? "no receiver" : best.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
        followed_ = best;
        gpsd::Device d;
        d.path = name_;
        d.activated = gpsd::iso_now();
        gpsd::Json told = gpsd::device(d);
        told["subtype"] = best.empty() ? "best of: none has a fix" : "best of: " + best;
        out_.publish(told);
    }
    if (from != followed_)
        return;
    gpsd::Json t = tpv;
    gpsd::Json s = lines.sky.empty() ? gpsd::Json() : gpsd::Json::parse(lines.sky, nullptr, false);
    gpsd::Json g = lines.gst.empty() ? gpsd::Json() : gpsd::Json::parse(lines.gst, nullptr, false);
    // A report that is absent or does not parse becomes null, which epoch_lines skips.
    for (gpsd::Json* j : {&t, &s, &g})
        if (j->is_object())
            (*j)["device"] = name_;
        else
            *j = gpsd::Json();
    out_.publish_epoch({&t, &s, &g});
}

std::string Best_View::followed()
{
    Annotated_Lock hold(lock_);
    return followed_;
}
