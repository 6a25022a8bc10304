// One terminal, over TCP or a serial line. Each Terminal owns a library
// session (one terminal's whole connection state, in unmanaged memory that
// does not move) and a lock of its own, so any number of terminals may be
// open at once and calls on different terminals run in parallel. Every call
// on one terminal, and every operation made of several calls (count, then
// read), holds that terminal's lock, so threads sharing a terminal cannot
// interleave their frames.
using System;
using System.Text.RegularExpressions;
using Pq640.Interop;

namespace Pq640
{
    public sealed partial class Terminal : IDisposable
    {
        static readonly Regex AddressForm = new Regex(@"\A[0-9]{1,3}(\.[0-9]{1,3}){3}\z", RegexOptions.CultureInvariant);

        readonly object sync = new object();
        readonly ushort link;
        readonly string address;
        readonly ushort port;
        uint commState;
        byte terminalId;
        volatile SessionHandle session;         // null once closed

        Terminal(ushort link, string address, ushort port, uint commState, byte terminalId)
        {
            this.link = link;
            this.address = address;
            this.port = port;
            this.commState = commState;
            this.terminalId = terminalId;
            Users = new UserTable(this);
            Admins = new AdminTable(this);
        }

        /// <summary>Opens a terminal at an IPv4 <paramref name="address"/> in dotted decimal
        /// (there is no default address), port 7413. <paramref name="terminalId"/> must be the
        /// terminal's own ID. Dispose it to close the link.</summary>
        /// <exception cref="InvalidOperationException">another Terminal for this address is open
        /// in this process.</exception>
        /// <exception cref="DllNotFoundException">the native library was not found; the message
        /// names the file and the places searched.</exception>
        public static Terminal Tcp(string address, byte terminalId = 0)
        {
            var terminal = new Terminal(NativeMethods.LinkTcp, CheckAddress(address), 0, 0, terminalId);
            terminal.Open();
            return terminal;
        }

        /// <summary>Opens a terminal on serial port COM<paramref name="port"/> (1..10; on Linux
        /// /dev/COMn when it exists, else /dev/ttyS(n-1)) at <paramref name="baudCode"/> 0..6
        /// (2400, 4800, 9600, 19200, 38400, 57600, 115200 baud).</summary>
        /// <exception cref="InvalidOperationException">another Terminal for this port is open
        /// in this process.</exception>
        public static Terminal Serial(int port, int baudCode = 2, byte terminalId = 0)
        {
            if (port < 1 || port > 10) throw new ArgumentOutOfRangeException(nameof(port), port, "serial port must be 1..10");
            if (baudCode < 0 || baudCode > 6)
                throw new ArgumentOutOfRangeException(nameof(baudCode), baudCode, "baud code must be 0..6");
            var terminal = new Terminal(NativeMethods.LinkSerial, null, (ushort)port, (uint)baudCode, terminalId);
            terminal.Open();
            return terminal;
        }

        static string CheckAddress(string address)
        {
            if (address == null) throw new ArgumentNullException(nameof(address));
            // The library's own rule: four decimal fields, leading zeros decimal, and the
            // two broadcast-like addresses are no terminal.
            var valid = AddressForm.IsMatch(address);
            if (valid)
            {
                var fields = Array.ConvertAll(address.Split('.'), int.Parse);
                valid = Array.TrueForAll(fields, f => f <= 255) && !Array.TrueForAll(fields, f => f == 0) &&
                        !Array.TrueForAll(fields, f => f == 255);
            }
            if (!valid)
                throw new ArgumentException("address must be four decimal fields 0..255 such as \"127.0.0.1\", got \"" +
                                            address + "\"", nameof(address));
            return address;
        }

        /// <summary>The user table.</summary>
        public Enrolments<User> Users { get; }
        /// <summary>The administrator table.</summary>
        public Enrolments<Admin> Admins { get; }

        /// <summary>This terminal's lock, which every call on it holds; hold it to run several
        /// operations as one. Other terminals have locks of their own.</summary>
        public object SyncRoot => sync;

        public bool IsOpen => session != null;

        /// <summary>The ID requests are addressed to (follows <see cref="ChangeTerminalId"/>).</summary>
        public byte TerminalId => terminalId;

        /// <summary>The serial port's line-setting word (follows <see cref="UpdateCommState"/>).</summary>
        public uint CommState => commState;

        string Key => link == NativeMethods.LinkTcp ? OpenTerminals.TcpKey(address) : OpenTerminals.SerialKey(port);

        void Open()
        {
            OpenTerminals.Claim(Key, this);
            SessionHandle opening = null;
            try
            {
                opening = new SessionHandle();
                var s = opening.Session;
                Raw("SessionInit", Loaded(() => NativeMethods.PQ640_SessionInit(s, NativeMethods.SessionSize)));
                Raw("SetPortAndCommState", NativeMethods.PQ640_SessionSetPortAndCommState(s, link, port, commState));
                Raw("SetTerminalID", NativeMethods.PQ640_SessionSetTerminalID(s, terminalId));
                // Always set: the library's default address must never be used.
                if (link == NativeMethods.LinkTcp)
                    Raw("SetTerminalIPAddr", NativeMethods.PQ640_SessionSetTerminalIPAddr(s, address));
                Raw("OpenPort", NativeMethods.PQ640_SessionOpenPort(s));
                opening.PortOpen = true;
                session = opening;
            }
            catch
            {
                opening?.Dispose();
                OpenTerminals.Release(Key, this);
                throw;
            }
        }

        /// <summary>The first call into the library, with the runtime's load failures told in
        /// the host's terms.</summary>
        static int Loaded(Func<int> call)
        {
            try
            {
                return call();
            }
            catch (DllNotFoundException missing)
            {
                throw LibrarySearch.NotFound(missing);
            }
            catch (EntryPointNotFoundException outdated)
            {
                throw LibrarySearch.Outdated(outdated);
            }
        }

        /// <summary>Closes the link and frees the session; throws when closing fails. Dispose
        /// does the same without throwing. From inside a progress report of this terminal's
        /// own transfer the library refuses (<see cref="SessionBusyException"/>) and the
        /// terminal stays open.</summary>
        public void Close()
        {
            int code;
            lock (sync)
            {
                var closing = session;
                if (closing == null) return;
                code = NativeMethods.PQ640_SessionClosePort(closing.Session);
                if (code == ResultCodes.SessionBusy) throw Pq640Exception.For(code, "ClosePort");
                closing.PortOpen = false;
                session = null;
                closing.Dispose();
                OpenTerminals.Release(Key, this);
            }
            Raw("ClosePort", code);
        }

        /// <summary>Closes the link. A failure to close is not thrown (the session is freed
        /// either way), but a close refused from inside this terminal's own progress report
        /// is: the terminal would otherwise stay open unnoticed.</summary>
        public void Dispose()
        {
            try
            {
                Close();
            }
            catch (SessionBusyException)
            {
                throw;
            }
            catch (Pq640Exception)
            {
                // The session is closed and freed either way; a failed close has nothing left to undo.
            }
        }

        public override string ToString()
        {
            var where = link == NativeMethods.LinkTcp ? "TCP " + address : "serial COM" + port;
            return "Terminal(" + where + ", ID " + terminalId + ")";
        }

        // ---- Calling the library --------------------------------------------------

        static void Raw(string operation, int code)
        {
            if (code != 0) throw Pq640Exception.For(code, operation);
        }

        /// <summary>Runs <paramref name="body"/> with this open terminal's session, under its
        /// lock. The session stays allocated until the body has returned, even when the host
        /// holds the terminal no longer.</summary>
        internal T WithSession<T>(string operation, Func<IntPtr, T> body)
        {
            lock (sync)
            {
                var held = session;
                if (held == null)
                    throw new ObjectDisposedException(ToString(), operation + ": the terminal is not open");
                var result = body(held.Session);
                GC.KeepAlive(held);
                return result;
            }
        }

        /// <summary>One library call on this open terminal, under its lock.</summary>
        internal void Call(string operation, Func<IntPtr, int> call) => Raw(operation, WithSession(operation, call));

        // ---- Link and terminal control -------------------------------------------

        /// <summary>Runs a bare transaction: returns when the terminal answers.</summary>
        public void CheckLink() => Call("CheckLink", NativeMethods.PQ640_SessionCheckLink);

        /// <summary>Wakes a sleeping terminal on a serial line (about 5 s); returns at once over TCP.</summary>
        public void WakeUp() => Call("WakeUp", NativeMethods.PQ640_SessionWakeUp);

        /// <summary>The terminal's clock (no time zone; Kind Unspecified). Setting it takes
        /// 2000..2099, drops fractions of a second and converts a UTC value to local time.</summary>
        public DateTime Clock
        {
            get
            {
                var clock = default(PQ640_DateTime);
                Call("GetDateTime", s => NativeMethods.PQ640_SessionGetDateTime(s, out clock));
                var value = ClockValue.FromNative(clock);
                if (value == null) throw new ProtocolException(ResultCodes.InvalidArgument, "GetDateTime", "invalid clock");
                return value.Value;
            }
            set
            {
                var clock = ClockValue.ToNative(value, nameof(Clock));
                Call("SetDateTime", s => NativeMethods.PQ640_SessionSetDateTime(s, ref clock));
            }
        }

        /// <summary>The 256-byte settings block (numbers little-endian). Setting it refuses a
        /// block that breaks a range rule before sending, naming the offset.</summary>
        public byte[] SystemData
        {
            get
            {
                var block = new PQ640_SystemData { Bytes = new byte[NativeMethods.SystemDataSize] };
                Call("GetSystemData", s => NativeMethods.PQ640_SessionGetSystemData(s, ref block));
                return block.Bytes;
            }
            set
            {
                var broken = SystemDataRules.Broken(value);
                if (broken != null) throw new ArgumentException("settings block: " + broken, nameof(SystemData));
                var block = new PQ640_SystemData { Bytes = (byte[])value.Clone() };
                Call("SetSystemData", s => NativeMethods.PQ640_SessionSetSystemData(s, ref block));
            }
        }

        /// <summary>Gives the terminal a new line-setting word: baud code 0..4 in bits 0-3, a
        /// field 0..4 in bits 4-6 and a field 0..1 in bits 7-8. The local serial port follows.</summary>
        public void UpdateCommState(uint word)
        {
            if (word > 0x1FF || (word & 0xF) > 4 || ((word >> 4) & 0x7) > 4)
                throw new ArgumentOutOfRangeException(nameof(word), word,
                                                      "baud code 0..4 in bits 0-3, 0..4 in bits 4-6, 0..1 in bits 7-8");
            Call("UpdateCommState", s => NativeMethods.PQ640_SessionUpdateCommState(s, word));
            commState = word;
        }

        /// <summary>Gives the terminal a new ID; later requests use it.</summary>
        public void ChangeTerminalId(byte newId)
        {
            lock (sync)
            {
                Call("ChangeTerminalID", s => NativeMethods.PQ640_SessionChangeTerminalID(s, newId));
                terminalId = newId;
            }
        }

        /// <summary>The terminal's communication mode, 0..2.</summary>
        public void SetCommMode(byte mode)
        {
            if (mode > 2) throw new ArgumentOutOfRangeException(nameof(mode), mode, "communication mode must be 0..2");
            Call("SetTermCommMode", s => NativeMethods.PQ640_SessionSetTermCommMode(s, mode));
        }

        /// <summary>The terminal's matching-performance value, passed on as is.</summary>
        public void SetMatching(byte value) =>
            Call("SetMatchingPerform", s => NativeMethods.PQ640_SessionSetMatchingPerform(s, value));

        /// <summary>Erases users, administrators, both logs and the settings. Refused unless
        /// <paramref name="confirm"/> is true.</summary>
        public void Erase(bool confirm)
        {
            if (!confirm) throw new ArgumentException("Erase wipes the terminal: pass confirm: true", nameof(confirm));
            Call("DeleteAllDataRom", NativeMethods.PQ640_SessionDeleteAllDataRom);
        }
    }
}
