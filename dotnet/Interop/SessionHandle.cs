// One library session in unmanaged memory: PQ640_Session storage that never
// moves, aligned as the header asks, for the whole time the session is open.
// Released by Dispose once the port is closed, or by the finalizer when its
// Terminal was dropped while open: the port is closed first, so no socket or
// serial port outlives the memory that describes it.
using System;
using System.Runtime.InteropServices;

namespace Pq640.Interop
{
    internal sealed class SessionHandle : SafeHandle
    {
        internal SessionHandle() : base(IntPtr.Zero, true)
        {
            var raw = Marshal.AllocHGlobal(NativeMethods.SessionSize + NativeMethods.SessionAlignment);
            SetHandle(raw);
            var past = (int)(raw.ToInt64() % NativeMethods.SessionAlignment);
            Session = past == 0 ? raw : raw + (NativeMethods.SessionAlignment - past);
        }

        /// <summary>The aligned PQ640_Session* to pass to the session forms.</summary>
        internal IntPtr Session { get; }

        /// <summary>True while the library holds an open port in the session.</summary>
        internal bool PortOpen { get; set; }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            if (PortOpen) NativeMethods.PQ640_SessionClosePort(Session);
            Marshal.FreeHGlobal(handle);
            return true;
        }
    }
}
