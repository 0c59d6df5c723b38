      PROGRAM HDR
C     Oracle for the run header: reads an input data file with the
C     record layouts and writes the header records with the listing's
C     layouts (gfortran writes column 1 as an ordinary character).
C     Build: gfortran -ffixed-line-length-132 -o oracle oracle.f
C     Run:   oracle CASE/GRIDEX.DAT CASE/listing.txt CASE/summary.txt
C     (the input with LF record ends; the listings are compared by
C     record, so their LF ends do not matter).
      CHARACTER*4 TITRE(16)
      CHARACTER*256 FIN, FRES, FSUM
      DIMENSION X(50), E(50)
      CALL GETARG(1, FIN)
      CALL GETARG(2, FRES)
      CALL GETARG(3, FSUM)
      OPEN(5, FILE=FIN, STATUS='OLD')
      OPEN(7, FILE=FRES)
      OPEN(8, FILE=FSUM)
      READ(5,'(16A4)') TITRE
      READ(5,'(7I2)') NRAIES,ITYPE,ICUB,ITET,IHEX,IORTH,IMONO
      READ(5,'(7F10.2)') AMAX,BMAX,CMAX,VMIN,VMAX,BETMIN,BETMAX
      READ(5,'(4F10.5)') ALAMB,POIDS,DENS,EDENS
      READ(5,'(2F10.4)') (X(I),E(I),I=1,NRAIES)
      WRITE(7,100) TITRE
  100 FORMAT('1'/'0',26X,68('-')/' ',26X,'\ ',16A4,' \'/' ',26X,68('-'))
      WRITE(7,101)
  101 FORMAT(/45X,'DONNEES FOURNIES A L EXECUTION'/45X,30('*'))
      WRITE(8,102) TITRE
  102 FORMAT(' ',16A4//' ',20X,'   Lattice Parameters  '/
     1 'VOLUME, FM, L.INDX indicate Volume, Figure of Merit and  ',
     2 ' nr. of indexed lines  '//
     3 '    A        B        C       ALFA     BETA     GAMMA     ',
     4 'VOLUME   FM   L.INDX')
      IF (ITYPE.EQ.1) THEN
        WRITE(7,201)
        WRITE(7,301) (X(I),E(I),I=1,NRAIES)
      ELSE IF (ITYPE.EQ.2) THEN
        WRITE(7,202)
        WRITE(7,301) (X(I),E(I),I=1,NRAIES)
      ELSE IF (ITYPE.EQ.3) THEN
        WRITE(7,203)
        WRITE(7,303) (X(I),E(I),I=1,NRAIES)
      ELSE
        WRITE(7,204)
        WRITE(7,301) (X(I),E(I),I=1,NRAIES)
      END IF
  201 FORMAT(39X,'THETA',40X,'ERREUR'/35X,'EXPERIMENTAL',33X,
     1 'EXPERIMENTALE'/)
  202 FORMAT(38X,'2-THETA',39X,'ERREUR'/35X,'EXPERIMENTAL',33X,
     1 'EXPERIMENTALE'/)
  203 FORMAT(28X,'DISTANCE INTERRETICULAIRE',31X,'ERREUR'/4X,
     1 2(31X,'EXPERIMENTALE')/)
  204 FORMAT(35X,'Q-UNITES',41X,'ERREUR'/31X,'EXPERIMENTALES',34X,
     1 'EXPERIMENTALE'/)
  301 FORMAT(33X,F10.3,36X,F10.3)
  303 FORMAT(' ',33X,F10.4,36X,F10.4)
      IF (IMONO.NE.0) THEN
        IF (BETMIN.EQ.0.0) BETMIN=90.0
        IF (BETMAX.EQ.0.0) BETMAX=130.0
        WRITE(7,401) AMAX,BETMIN,VMIN,BMAX,BETMAX,VMAX,CMAX
      ELSE
        WRITE(7,402) AMAX,VMIN,BMAX,VMAX,CMAX
      END IF
  401 FORMAT(//55X,10('*')//15X,9('-'),' LIMITES SUR LES PARAMETRES ',
     1 10('-'),5X,5('-'),' LIMITES SUR LE VOLUME ',6('-')/
     2 15X,'\',45X,'\',5X,'\',32X,'\'/
     3 15X,'\',4X,'A MAXIMUN =',F6.2,24X,'\',5X,'\',32X,'\'/
     4 15X,'\',19X,'BETA MINIMUM =',F8.2,4X,'\',5X,'\',4X,
     5 'VOLUME MINIMUM =',F8.2,4X,'\'/
     6 15X,'\',4X,'B MAXIMUM =',F6.2,24X,'\',5X,'\',32X,'\'/
     7 15X,'\',19X,'BETA MAXIMUM =',F8.2,4X,'\',5X,'\',4X,
     8 'VOLUME MAXIMUM =',F8.2,4X,'\'/
     9 15X,'\',4X,'C MAXIMUM =',F6.2,24X,'\',5X,'\',32X,'\'/
     A 15X,'\',45X,'\',5X,'\',32X,'\'/
     B 15X,47('-'),5X,34('-')//)
  402 FORMAT(//55X,10('*')//24X,'-- LIMITES SUR LES PARAMETRES --',8X,
     1 6('-'),' LIMITES SUR LE VOLUME ',5('-')/
     2 24X,'\',30X,'\',8X,'\',32X,'\'/
     3 24X,'\',7X,'A MAXIMUM =',F6.2,6X,'\',8X,'\',32X,'\'/
     4 24X,'\',30X,'\',8X,'\',4X,'VOLUME MINIMUM =',F8.2,4X,'\'/
     5 24X,'\',7X,'B MAXIMUM =',F6.2,6X,'\',8X,'\',32X,'\'/
     6 24X,'\',30X,'\',8X,'\',4X,'VOLUME MAXIMUM =',F8.2,4X,'\'/
     7 24X,'\',7X,'C MAXIMUM =',F6.2,6X,'\',8X,'\',32X,'\'/
     8 24X,'\',30X,'\',8X,'\',32X,'\'/
     9 24X,32('-'),8X,34('-')//)
      WRITE(7,501) ALAMB
  501 FORMAT(50X,'LONGUEUR  D ONDE =',F9.6)
      IF (POIDS*DENS*EDENS.GT.1.0E-4) WRITE(7,601) POIDS,DENS,EDENS
  601 FORMAT(//5X,'POIDS MOLECULAIRE =',F9.4,5X,'DENSITE OBSERVEE =',
     1 F8.4,' G.CM(-3)',5X,'ERREUR S/DENSITE =',F8.4,' G.CM(-3)'/)
      WRITE(7,701)
  701 FORMAT(///30X,60('*')/30X,'**',56X,'**'/
     1 30X,'**  ATTENTION  : VOS DONNEES SONT-ELLES IRREPROCHABLES ?  **'/
     2 30X,'**',56X,'**'/30X,60('*'))
      END
