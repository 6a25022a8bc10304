// Many terminals in one process: each Terminal on a session of its own, used
// from threads in parallel; one terminal never opened twice; a command from
// inside a terminal's own transfer refused by the library (-106); and a
// missing native library told with the file and the places searched.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using NUnit.Framework;

namespace Pq640.Tests
{
    [TestFixture]
    public class SessionTests : SimulatorTests
    {
        static readonly TimeSpan ThreadWait = TimeSpan.FromSeconds(120);
        static readonly TimeSpan MeetingWait = TimeSpan.FromSeconds(30);

        [Test]
        public void TwoTerminalsAreOpenAtOnceEachOnItsOwnSession()
        {
            var first = Start("tcp", "--users", "2");
            var second = Start("tcp", "--users", "5");
            using (var one = first.Open())
            using (var two = second.Open())
            {
                Assert.IsTrue(one.IsOpen && two.IsOpen);
                Assert.AreEqual(2u, one.Users.Count());
                Assert.AreEqual(5u, two.Users.Count());
                two.ChangeTerminalId(9);                  // one session's settings leave the other's alone
                one.CheckLink();
                two.CheckLink();
            }
            Assert.AreEqual(new[] { "GetAllUserData", "CheckLink" }, first.Transactions());
            Assert.AreEqual(new[] { "GetAllUserData", "ChangeTerminalID", "CheckLink" }, second.Transactions());
        }

        [Test]
        public void TwoThreadsReadTwoTerminalsInParallel()
        {
            // Both threads meet inside their transfers (a barrier in the progress reports):
            // a lock shared by the terminals would keep the second out until the first ended.
            var sims = new[] { Start("tcp", "--users", "30"), Start("tcp", "--users", "40") };
            var terminals = sims.Select(sim => sim.Open()).ToList();
            try
            {
                var alone = terminals.Select(t => t.Users.All()).ToList();
                var meeting = new Barrier(terminals.Count);
                var results = new IReadOnlyList<User>[terminals.Count];
                var failures = new List<Exception>();
                var threads = terminals.Select((terminal, i) => new Thread(() =>
                {
                    var met = false;
                    var reports = new Reports
                    {
                        Also = p =>
                        {
                            if (met) return;
                            met = true;
                            if (!meeting.SignalAndWait(MeetingWait)) throw new TimeoutException("the other thread never came");
                        }
                    };
                    try
                    {
                        results[i] = terminal.Users.All(reports);
                    }
                    catch (Exception failure)
                    {
                        lock (failures) failures.Add(failure);
                    }
                })).ToList();
                threads.ForEach(t => t.Start());
                Assert.IsTrue(threads.All(t => t.Join(ThreadWait)), "a thread hung");
                Assert.IsEmpty(failures);
                Assert.AreEqual(alone, results);
                Assert.AreEqual(new[] { 30, 40 }, results.Select(r => r.Count));
            }
            finally
            {
                terminals.ForEach(t => t.Dispose());
            }
        }

        [TestCase("tcp")]
        [TestCase("serial")]
        public void TheSameTerminalIsNeverOpenTwice(string link)
        {
            var sim = Start(link);
            using (var first = sim.Open())
            {
                var refused = Assert.Throws<InvalidOperationException>(() => sim.Open(3));
                StringAssert.Contains(first.ToString(), refused.Message);   // names the first
                if (link == "tcp")
                {
                    var spelled = string.Join(".", sim.Address.Split('.').Select(f => int.Parse(f).ToString("000")));
                    Assert.Throws<InvalidOperationException>(() => Terminal.Tcp(spelled));
                }
                first.CheckLink();
            }
            using (var again = sim.Open()) again.CheckLink();          // free once the first is disposed
            Assert.AreEqual(new[] { "CheckLink", "CheckLink" }, sim.Transactions());
        }

        [Test]
        public void ACommandFromInsideItsOwnTransferIsSessionBusy()
        {
            var sim = Start("tcp", "--users", "3");
            var other = Start("tcp");
            using (var terminal = sim.Open())
            using (var elsewhere = other.Open())
            {
                var busy = Assert.Throws<SessionBusyException>(
                    () => terminal.Users.All(new Reports { Also = p => terminal.CheckLink() }));
                Assert.AreEqual(ResultCodes.SessionBusy, busy.Code);
                Assert.AreEqual(-106, busy.Code);
                Assert.AreEqual("CheckLink", busy.Operation);
                Assert.AreEqual(ResultCodes.Text(-106), busy.Text);
                // Disposing from there is refused loudly, and the terminal stays open.
                Assert.Throws<SessionBusyException>(() => terminal.Users.All(new Reports { Also = p => terminal.Dispose() }));
                Assert.IsTrue(terminal.IsOpen);
                // Another terminal's session is free to use from the report.
                var counts = new List<uint>();
                terminal.Users.All(new Reports { Also = p => counts.Add(elsewhere.Users.Count()) });
                Assert.IsNotEmpty(counts);
                Assert.IsTrue(counts.All(c => c == 0));
                terminal.CheckLink();
            }
            // Nothing of the refused calls reached the terminal.
            Assert.AreEqual(Enumerable.Repeat("GetAllUserData", 6).Concat(new[] { "CheckLink" }), sim.Transactions());
        }

        [Test]
        public void AMissingOrOutdatedLibraryIsToldInTheHostsTerms()
        {
            var work = Path.Combine(Path.GetTempPath(), "pq640-missing-" + Process.GetCurrentProcess().Id);
            var empty = Path.Combine(work, "empty");
            var old = Path.Combine(work, "old");
            Directory.CreateDirectory(empty);
            Directory.CreateDirectory(old);
            try
            {
                File.Copy(typeof(Terminal).Assembly.Location, Path.Combine(work, "Pq640.dll"));
                File.WriteAllText(Path.Combine(work, "Missing.cs"), @"
using System;
static class Missing
{
    static int Main()
    {
        try { Pq640.Terminal.Tcp(""127.68.254.250""); }
        catch (TypeLoadException failed) { Console.WriteLine(failed.GetType().Name + "": "" + failed.Message); return 0; }
        return 1;
    }
}");
                Tool.Run(Environment.GetEnvironmentVariable("PQ640_MCS") ?? "mcs",
                         "-r:" + work + "/Pq640.dll -out:" + work + "/Missing.exe " + work + "/Missing.cs");
                var missing = Tool.Run("env", "LD_LIBRARY_PATH=" + empty + " mono " + work + "/Missing.exe");
                StringAssert.StartsWith("DllNotFoundException: ", missing);
                StringAssert.Contains("libpq640.so", missing);
                StringAssert.Contains(work, missing);                      // beside the program
                StringAssert.Contains("LD_LIBRARY_PATH (" + empty + ")", missing);
                StringAssert.Contains("/usr/lib", missing);

                // A library from before the sessions: the originals only.
                File.WriteAllText(Path.Combine(old, "old.c"), "int PQ640_CheckLink(void) { return 0; }\n");
                Tool.Run(Environment.GetEnvironmentVariable("PQ640_CC") ?? "cc",
                         "-shared -fPIC -o " + old + "/libpq640.so " + old + "/old.c");
                var outdated = Tool.Run("env", "LD_LIBRARY_PATH=" + old + " mono " + work + "/Missing.exe");
                StringAssert.StartsWith("EntryPointNotFoundException: ", outdated);
                StringAssert.Contains("PQ640_SessionInit", outdated);
                StringAssert.Contains("older than the binding", outdated);
            }
            finally
            {
                Directory.Delete(work, true);
            }
        }
    }
}
