// Requests per second and p99 latency of 20 devices on 4 lines working at once (puts and manifest walks),
// and of the same threads sending as many put-shaped requests to a function that does nothing, through the
// same gateway in the same run. The ratio says how much of a call's time the line's own SQL takes.
#include "lineload.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void report(const char* what, const LoadResult& r) {
    std::printf("%-44s %6d requests  %8.1f req/s  p50 %6.1f ms  p99 %6.1f ms\n", what, r.requests,
                r.perSecond(), r.percentileMs(50), r.percentileMs(99));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString problem;
    const auto env = ServiceEnvironment::fromEnvironment(&problem);
    if (!env) {
        std::fprintf(stderr, "bench_service: %s\n", qPrintable(problem));
        return 1;
    }
    AdminDatabase db(env->databaseUrl);
    if (!db.isOpen()) {
        std::fprintf(stderr, "bench_service: %s\n", qPrintable(db.error()));
        return 1;
    }
    // Same argument as the line's function (the whole body as json), so the gateway does the same lookup
    // and mapping work.
    if (!db.exec("create or replace function public.ostrel_bench_trivial(json)"
                 " returns json language sql as 'select null::json'") ||
        !db.exec("revoke all on function public.ostrel_bench_trivial(json) from public") ||
        !db.exec("grant execute on function public.ostrel_bench_trivial(json) to anon")) {
        std::fprintf(stderr, "bench_service: %s\n", qPrintable(db.lastError));
        return 1;
    }

    const LoadPlan plan;
    const int threads = plan.lines * plan.devicesPerLine;
    runPlainLoad(*env, QStringLiteral("ostrel_bench_trivial"), threads, 10); // connections and caches warm

    // Two rounds, alternating, so that a burst of other work on the machine does not fall on one side only.
    std::vector<LoadResult> ours, trivial;
    for (int round = 0; round < 2; ++round) {
        ours.push_back(runLineLoad(*env, plan));
        trivial.push_back(runPlainLoad(*env, QStringLiteral("ostrel_bench_trivial"), threads,
                                       std::max(1, ours.back().requests / threads)));
    }
    db.exec("drop function public.ostrel_bench_trivial(json)");

    for (const auto* side : {&ours, &trivial}) {
        for (const LoadResult& r : *side) {
            for (const QString& p : r.problems.mid(0, 5))
                std::fprintf(stderr, "bench_service: %s\n", qPrintable(p));
            if (!r.problems.isEmpty())
                return 1;
        }
    }
    const auto merge = [](const std::vector<LoadResult>& runs) {
        LoadResult all;
        for (const LoadResult& r : runs) {
            all.requests += r.requests;
            all.seconds += r.seconds;
            all.latenciesMs.insert(all.latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        }
        return all;
    };
    std::printf("%d devices on %d lines, %d puts each with a manifest walk every %d puts; two rounds\n",
                threads, plan.lines, plan.itemsPerDevice, plan.manifestEvery);
    for (size_t i = 0; i < ours.size(); ++i) {
        report("line calls (ostrel_put, ostrel_manifest)", ours[i]);
        report("trivial function, same threads and count", trivial[i]);
    }
    const LoadResult a = merge(ours), b = merge(trivial);
    report("line calls, both rounds", a);
    report("trivial function, both rounds", b);
    std::printf("p99 latency, trivial / line: %.2f\n", b.percentileMs(99) / a.percentileMs(99));
    // Time per request of the trivial call divided by ours: 1.0 would mean the line's SQL costs nothing
    // over the gateway, TLS and a bare function call; 0.5 that it doubles the time of a call.
    std::printf("ratio service_call: %.2f\n", a.perSecond() / b.perSecond());
    return 0;
}
