! Writes the version-1 binary block file used by the APY file tests with the compiler's own
! sequential records: gfortran make_fixture.f90 -o /tmp/mk && /tmp/mk  (in this directory).
program make_fixture
  implicit none
  integer :: nc, nn, i, j
  double precision :: gpp(2,2), gpy(2,3), gyy(3), tau, s(6)
  nc = 2; nn = 3; tau = 1.5d0
  do j = 1, nn
    do i = 1, nc
      gpy(i,j) = i + 10*j + 0.25d0
    end do
  end do
  gpp = reshape([4d0, -1.5d0, 0d0, 3d0], [2,2])
  gyy = [0.5d0, 0.75d0, 1.25d0]
  s = [1d0, 2d0, 3d0, 4d0, 5d0, 6d0]
  open(456, file='apygi_v1_fortran.bin', form='unformatted', status='replace')
  write(456) 'APYGI '
  write(456) nc, nn, tau
  write(456) 'Gpy   '
  do j = 1, nn
    write(456) gpy(:,j)
  end do
  write(456) 'Gpp   '
  do j = 1, nc
    write(456) gpp(j:nc,j)
  end do
  write(456) 'Gyy   '
  write(456) gyy
  write(456) 'Scale '
  write(456) s
  close(456)
end program make_fixture
