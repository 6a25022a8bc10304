// The session forms of every export: PQ640_Session<name> takes the session
// first and otherwise the export's own arguments, with the same types and
// calling convention. A session is caller memory of SessionSize bytes,
// aligned for a 64-bit integer, a double and a pointer, prepared by
// PQ640_SessionInit and never moved while open (SessionHandle holds one in
// unmanaged memory). Calls on different sessions run in parallel; a second
// call on a session that is running one returns -106 and sends nothing.
using System;
using System.Runtime.InteropServices;

namespace Pq640.Interop
{
    public static partial class NativeMethods
    {
        /// <summary>sizeof(PQ640_Session), PQ640_SESSION_SIZE.</summary>
        public const int SessionSize = 16384;
        /// <summary>The alignment PQ640_Session asks for (its widest member).</summary>
        public const int SessionAlignment = 8;

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionInit(IntPtr session, uint size);

        // ---- Port settings and lifecycle ------------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetPortAndCommState(IntPtr session, ushort kind, ushort port,
                                                                  uint commState);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetTerminalID(IntPtr session, ushort id);

        // ASCII only: best-fit mapping would turn look-alike characters into digits.
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int PQ640_SessionSetTerminalIPAddr(IntPtr session,
                                                                [MarshalAs(UnmanagedType.LPStr)] string address);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionOpenPort(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionClosePort(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionWakeUp(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionCheckLink(IntPtr session);

        // ---- Terminal control, clock, settings ------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionUpdateCommState(IntPtr session, uint commState);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionChangeTerminalID(IntPtr session, ushort newId);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetTermCommMode(IntPtr session, byte mode);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetMatchingPerform(IntPtr session, byte value);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteAllDataRom(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetDateTime(IntPtr session, out PQ640_DateTime dateTime);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetDateTime(IntPtr session, [In] ref PQ640_DateTime dateTime);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetSystemData(IntPtr session, ref PQ640_SystemData block);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionSetSystemData(IntPtr session, [In] ref PQ640_SystemData block);

        // ---- Single enrolment records -----------------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionAddUserData(IntPtr session, [In] ref PQ640_UserData record);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteUserData(IntPtr session, uint id);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteAllUserData(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetUserData(IntPtr session, ref PQ640_UserData record);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionAddAdminData(IntPtr session, [In] ref PQ640_AdminData record);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteAdminData(IntPtr session, uint id);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteAllAdminData(IntPtr session);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAdminData(IntPtr session, ref PQ640_AdminData record);

        // ---- Listings: the buffer is IDs (mode 1) or records (mode 2) ---------
        // The unbounded originals write as many entries as the terminal
        // announces; prefer the Bounded forms, which take the array's capacity.

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllUserData(IntPtr session, ref uint count, IntPtr buffer,
                                                             byte mode, PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllAdminData(IntPtr session, ref uint count, IntPtr buffer,
                                                              byte mode, PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllUserDataBounded(IntPtr session, uint capacity, ref uint count,
                                                                    [In, Out] uint[] ids, byte mode,
                                                                    PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllUserDataBounded(IntPtr session, uint capacity, ref uint count,
                                                                    [In, Out] byte[] records, byte mode,
                                                                    PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllAdminDataBounded(IntPtr session, uint capacity, ref uint count,
                                                                     [In, Out] uint[] ids, byte mode,
                                                                     PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAllAdminDataBounded(IntPtr session, uint capacity, ref uint count,
                                                                     [In, Out] byte[] records, byte mode,
                                                                     PQ640_ProgressCallback callback);

        // ---- Batches of users -------------------------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionAddUsersData(IntPtr session, uint n, [In] byte[] records,
                                                           [Out] byte[] results, PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteUsersData(IntPtr session, uint n, [In] uint[] ids,
                                                              [Out] byte[] results,
                                                              PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetUsersData(IntPtr session, ref uint count, [In] uint[] ids,
                                                           [In, Out] byte[] records,
                                                           PQ640_ProgressCallback callback);

        // ---- IO log -----------------------------------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetIORecord(IntPtr session, [In] ref PQ640_RecordQuery query,
                                                          ref uint count, [In, Out] byte[] records,
                                                          PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetIORecordBounded(IntPtr session, [In] ref PQ640_RecordQuery query,
                                                                 uint capacity, ref uint count,
                                                                 [In, Out] byte[] records,
                                                                 PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetIORecordNum(IntPtr session, [In] ref PQ640_RecordQuery query,
                                                             ref uint count);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionAddIORecord(IntPtr session, [In] ref PQ640_IORecord record);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteIORecord(IntPtr session, [In] ref PQ640_RecordQuery query);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetUsersIORecord(IntPtr session, uint n, [In] uint[] ids,
                                                               byte selector, [In] ref PQ640_DateTime from,
                                                               [In] ref PQ640_DateTime to, ref uint count,
                                                               [In, Out] byte[] records,
                                                               PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetUsersIORecordBounded(IntPtr session, uint n, [In] uint[] ids,
                                                                      byte selector, [In] ref PQ640_DateTime from,
                                                                      [In] ref PQ640_DateTime to, uint capacity,
                                                                      ref uint count, [In, Out] byte[] records,
                                                                      PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetUsersIORecordNum(IntPtr session, uint n, [In] uint[] ids,
                                                                  byte selector, [In] ref PQ640_DateTime from,
                                                                  [In] ref PQ640_DateTime to, ref uint count);

        // ---- Administrator log ------------------------------------------------

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAdminRecord(IntPtr session, [In] ref PQ640_RecordQuery query,
                                                             ref uint count, [In, Out] byte[] records,
                                                             PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAdminRecordBounded(IntPtr session,
                                                                    [In] ref PQ640_RecordQuery query, uint capacity,
                                                                    ref uint count, [In, Out] byte[] records,
                                                                    PQ640_ProgressCallback callback);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionGetAdminRecordNum(IntPtr session, [In] ref PQ640_RecordQuery query,
                                                                ref uint count);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionAddAdminRecord(IntPtr session, [In] ref PQ640_AdminRecord record);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern int PQ640_SessionDeleteAdminRecord(IntPtr session, [In] ref PQ640_RecordQuery query);
    }
}
