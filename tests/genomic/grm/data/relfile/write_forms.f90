! Writes relationship-matrix files as a Fortran program does, for the readers' tests:
!   <prefix>_seq.bin     dense headed form, unformatted sequential (header record, values)
!   <prefix>_stream.bin  the same as an unformatted stream (74 header bytes, then values)
!   <prefix>_ijv.bin     triplets i <= j by columns, one sequential record each
!   <prefix>_old.bin     five-field records i j li lj value, all pairs by columns
! The matrix is x(i,j) = 1/(i+j-1) + i*j/8 of order 5 (the tag "GMATRIX"), Extra_r_info
! (0.5, 2, 1, 1, 1) and Extra_i_info (7, 0, 0, 0, -1); the renumbered code of position k
! is 100 + 3k.
program write_forms
  implicit none
  integer, parameter :: n = 5
  character(len=10) :: tag = 'GMATRIX'
  character(len=200) :: prefix
  real(kind=8) :: x(n, n), er(5)
  integer :: ei(5), i, j
  call get_command_argument(1, prefix)
  do j = 1, n
    do i = 1, n
      x(i, j) = 1.0d0 / dble(i + j - 1) + dble(i * j) / 8.0d0
    end do
  end do
  er = (/ 0.5d0, 2.0d0, 1.0d0, 1.0d0, 1.0d0 /)
  ei = (/ 7, 0, 0, 0, -1 /)

  open(456, file=trim(prefix)//'_seq.bin', form='unformatted', status='replace')
  write(456) tag, n, er, ei
  write(456) x
  close(456)

  open(456, file=trim(prefix)//'_stream.bin', form='unformatted', access='stream', status='replace')
  write(456) tag, n, er, ei
  write(456) x
  close(456)

  open(456, file=trim(prefix)//'_ijv.bin', form='unformatted', status='replace')
  do j = 1, n
    do i = 1, j
      write(456) i, j, x(i, j)
    end do
  end do
  close(456)

  open(456, file=trim(prefix)//'_old.bin', form='unformatted', status='replace')
  do j = 1, n
    do i = 1, n
      write(456) i, j, 100 + 3 * i, 100 + 3 * j, x(i, j)
    end do
  end do
  close(456)
end program write_forms
